// Every DAO is reached through one proxy: created on first use, dropped by reset(),
// created again on the next access.
export interface DaoProxyControl<T> {
  initDatabase(): T;
  reset(): void;
}

export type DaoProxy<T> = T & DaoProxyControl<T>;

export function createDaoProxy<T extends { cleanup(): void }>(DaoClass: new (dbName: string) => T, dbName: string): DaoProxy<T> {
  let dao: T | null = null;
  let generation = 0;
  const control: DaoProxyControl<T> = {
    initDatabase() {
      if (dao) {
        console.warn('实例已存在，无需重复初始化');
        return dao;
      }
      dao = new DaoClass(dbName);
      generation++;
      return dao;
    },
    reset() {
      if (dao) {
        dao.cleanup();
        dao = null;
      }
    },
  };
  const current = () => dao ?? control.initDatabase();
  return new Proxy(control as DaoProxy<T>, {
    get(target, prop, receiver) {
      if (prop === 'initDatabase' || prop === 'reset') return Reflect.get(target, prop, receiver);
      const instance = current();
      const value = (instance as Record<string | symbol, unknown>)[prop];
      if (typeof value !== 'function') return value;
      // A member taken before a reset must not reach the old DAO's closed database.
      const born = generation;
      return (...args: unknown[]) => {
        if (!dao || generation !== born) throw new Error('实例已销毁，调用 reset() 后首次访问会自动重建');
        return (value as (...a: unknown[]) => unknown).apply(dao, args);
      };
    },
  });
}
