// Class lists shared by the section forms and views.
export const inputClass =
  'h-10 w-80 rounded-lg border border-DBDFE6 bg-white px-3 text-sm text-0C1124 placeholder:text-BBC2D0 focus:border-27B272 focus:ring-27B272';
export const textareaClass =
  'w-full rounded-lg border border-DBDFE6 bg-white p-3 text-sm text-0C1124 placeholder:text-BBC2D0 focus:border-27B272 focus:ring-27B272';
export const primaryButton = 'rounded-lg bg-27B272 px-6 py-2 text-sm text-white';
export const secondaryButton = 'rounded-lg border border-DBDFE6 bg-white px-6 py-2 text-sm text-0C1124';
export const sectionCard = 'flex flex-col gap-6 rounded-xl bg-white p-8';
export const lineClass = 'text-sm text-0C1124';
