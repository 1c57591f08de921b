// The survey data of the open project, shared by the sections, the survey forms and
// the result documents. Every write replaces one key and keeps the others.
import { get, writable } from 'svelte/store';

type Record_ = Record<string, unknown>;

export interface LocationMapNotes {
  left: string;
  right: string;
  bottom: string;
  top: string;
}

export interface ProveData {
  projectData: Record_ | undefined;
  obligorData: Record_ | undefined;
  obligeeData: Record_ | undefined;
  resonData: Record_ | undefined;
  forestInData: Record_ | undefined;
  grassInData: Record_ | undefined;
  personName: { drawer: string; reviewer: string };
  locationMapNotes: LocationMapNotes;
}

export function initialProveData(): ProveData {
  return {
    projectData: {},
    obligorData: {},
    obligeeData: {},
    resonData: {},
    forestInData: {},
    grassInData: {},
    personName: { drawer: '', reviewer: '' },
    locationMapNotes: { left: '', right: '', bottom: '', top: '' },
  };
}

export const proveData = writable<ProveData>(initialProveData());

// The page calls this whenever another project opens, before its sections mount, so
// no section of project B ever reads what project A left behind.
export function resetProveData(): void {
  proveData.set(initialProveData());
}

export function publishProve<K extends keyof ProveData>(key: K, value: ProveData[K]): void {
  proveData.update((data) => ({ ...data, [key]: value }));
}

export function setLocationMapNotes(notes: LocationMapNotes): void {
  publishProve('locationMapNotes', { ...notes });
}

export const currentProveData = (): ProveData => get(proveData);
