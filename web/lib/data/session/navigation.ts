// Where the session sends the user; the web shell puts its router here.
export type Go = (path: string, options: { replace: boolean }) => void;

let go: Go = (path, { replace }) => {
  if (typeof window === 'undefined') return;
  if (replace) window.location.replace(path);
  else window.location.assign(path);
};

export function setSessionNavigator(fn: Go): void {
  go = fn;
}

export function sessionNavigate(path: string, replace = true): void {
  go(path, { replace });
}
