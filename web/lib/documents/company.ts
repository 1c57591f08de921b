import { authManager } from '../data/session/authManager';

/** The signed-in user's company, printed under the sheets; the fallback when there is none. */
export function companyName(): string {
  const company = authManager.getUserInfoSync()?.company;
  return typeof company === 'string' && company.trim() !== '' ? company : 'Dornbeck';
}
