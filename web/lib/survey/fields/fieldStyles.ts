export const fieldInput =
  'h-9 w-full rounded-lg border border-DBDFE6 bg-white px-3 text-sm text-0C1124 placeholder:text-BBC2D0 focus:border-27B272 focus:ring-27B272';
