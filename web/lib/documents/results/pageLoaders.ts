// The result pages, found by file name so that a page not written yet shows a
// placeholder instead of breaking the build.
import type { Component } from 'svelte';

export interface ResultPageInstance {
  handleExport?: () => unknown;
  handlePrint?: () => unknown;
}

export type ResultPageComponent = Component<{ projectId: string }, ResultPageInstance>;
type Modules = Record<string, () => Promise<unknown>>;

export function pageLoader(modules: Modules, page: string): (() => Promise<ResultPageComponent | null>) | null {
  const load = modules[`../pages/${page}.svelte`];
  if (!load) return null;
  return () =>
    load().then(
      (m) => (m as { default: ResultPageComponent }).default,
      (err) => {
        console.error('加载页面失败: ' + page, err);
        return null;
      },
    );
}

export const resultPageModules: Modules = import.meta.glob('../pages/*.svelte');
