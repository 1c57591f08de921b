// Record ids: a prefix, the creation time and up to nine base-36 digits of a random fraction.
export function randomDigits(): string {
  return Math.random().toString(36).split('.')[1]?.slice(0, 9) ?? '';
}

export function timeId(prefix: string): string {
  return prefix + Date.now() + '_' + randomDigits();
}
