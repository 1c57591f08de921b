import { goto } from '$app/navigation';

/** Routes other code moves to. "/" and "/register/openLogin" have no constant. */
export const ROUTES = {
  PROJECTINFO: '/projectInfo',
  HOME: '/home',
  REGISTER: '/register',
  LOGIN: '/login'
} as const;

export type RoutePath = (typeof ROUTES)[keyof typeof ROUTES];

export const navigate = {
  /** Client-side navigation; the path may carry a query. Adds a history entry. */
  to(path: string): Promise<void> {
    return goto(path);
  },
  back(): void {
    history.back();
  },
  /** Loads the URL as a new document, dropping the application's state. */
  reload(url: string): void {
    window.location.assign(url);
  }
};
