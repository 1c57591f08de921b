import type { LocalDatabase } from '../localDatabase';

// A DAO's database, or the error every DAO gives once its proxy has reset it.
export function liveDatabase(db: LocalDatabase | null): LocalDatabase {
  if (!db) throw new Error('实例已销毁，调用 reset() 后首次访问会自动重建');
  return db;
}
