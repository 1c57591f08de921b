// The uid → nickname map of the user's company, mirrored in the key-value store.
import { keyValueStore } from './keyValueStore';

type PersonSource = () => Promise<unknown>;

class UserNameService {
  userNameCache = new Map<number, string>();
  // Uids the store has no name for (0 = no such member), so that a list does not ask the
  // store again for each project on every page; forgotten when the roster is read again.
  private unknown = new Set<number>();
  private personSource: PersonSource | null = null;

  /** Where the company's people are read from (the back end, wired at start-up). */
  setPersonSource(source: PersonSource): void {
    this.personSource = source;
  }

  async init(): Promise<void> {
    this.unknown.clear();
    try {
      if (!this.personSource) throw new Error('no source of the company roster');
      const reply = (await this.personSource()) as { data?: Array<{ uid: number; nickname: string }> };
      await Promise.all(
        (reply?.data ?? []).map(async ({ uid, nickname }) => {
          const stored = await keyValueStore.get<string>(uid);
          if (stored !== nickname) await keyValueStore.put(uid, nickname);
          this.userNameCache.set(uid, nickname);
        }),
      );
    } catch (err) {
      console.error('获取用户名失败', err instanceof Error ? err.message : err);
    }
  }

  async getUserName(uid: number): Promise<string | undefined> {
    const cached = this.userNameCache.get(uid);
    if (cached !== undefined) return cached;
    if (this.unknown.has(uid)) return undefined;
    const stored = await keyValueStore.get<string>(uid);
    if (typeof stored === 'string') this.userNameCache.set(uid, stored);
    else this.unknown.add(uid);
    return stored;
  }

  getUserNameSync(uid: number): string | undefined {
    return this.userNameCache.get(uid);
  }

  getUserNameMap(): Map<number, string> {
    return this.userNameCache;
  }

  getUserNameList(): string[] {
    return [...this.userNameCache.values()];
  }

  getUserIdList(): number[] {
    return [...this.userNameCache.keys()];
  }

  async clearUserNameCache(): Promise<void> {
    this.userNameCache.clear();
    this.unknown.clear();
    await keyValueStore.clear();
  }
}

export const userNameService = new UserNameService();
