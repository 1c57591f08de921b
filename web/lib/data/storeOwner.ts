// Who the local databases belong to and which token their replication sends. Set by
// the session (see wiring.ts), so that the store does not depend on it.
import { forgetUserKeys } from './keyring';

export type TokenSource = () => Promise<string | null>;

let tokenSource: TokenSource = async () => null;
let owner: string | number | null = null;

export const NO_OWNER = '未登录，无法打开同步数据库';

export function setTokenSource(source: TokenSource): void {
  tokenSource = source;
}

export function currentToken(): Promise<string | null> {
  return tokenSource();
}

// The local databases are kept per signed-in user: another user of the machine never
// opens (and so never replicates) the previous user's records, and those records,
// synced or not, stay for when that user signs in again.
export function setDatabaseOwner(uid: string | number | null): void {
  if (uid === null || uid === undefined || uid !== owner) forgetUserKeys();
  owner = uid;
}

export function ownerPrefix(): string {
  return owner === null || owner === undefined ? '' : `u${owner}_`;
}
