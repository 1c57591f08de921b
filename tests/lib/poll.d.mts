export function until<T>(what: string, fn: () => Promise<T | undefined | null | false>, ms?: number, interval?: number): Promise<T>;
