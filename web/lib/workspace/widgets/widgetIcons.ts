// Inline icons of the form widgets (SVG data URLs).
const svgUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

export const arrowRightIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#BBC2D0" stroke-width="1.4" stroke-linecap="round"><path d="M2 8h12M10 4l4 4-4 4"/></svg>',
);

export const calendarIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#73839D" stroke-width="1.2"><rect x="2" y="3" width="12" height="11" rx="1.5"/><path d="M2 6.5h12M5 1.5v3M11 1.5v3"/></svg>',
);
