// Display rules shared by the section views and the date fields.

/** The value when it is truthy, else the fallback: "", absent, 0 and false all read "-". */
export function orDash<T>(value: T, fallback = '-'): NonNullable<T> | string {
  return value ? (value as NonNullable<T>) : fallback;
}

// YYYY-MM-DD in the zh-CN locale's digits, "/" turned into "-"; "" when no date.
export function rangeDateText(value: string | null | undefined): string {
  if (!value) return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit' }).replaceAll('/', '-');
}

// Year, then month and day padded to two digits; "" for an empty or unparsable value.
export function pickerDateText(value: string | null | undefined): string {
  if (!value) return '';
  try {
    const parts = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(value.trim());
    const date = parts ? new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3])) : new Date(value);
    if (Number.isNaN(date.getTime())) return '';
    const pad = (n: number) => String(n).padStart(2, '0');
    return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
  } catch (err) {
    console.error('日期格式化错误:', err);
    return '';
  }
}
