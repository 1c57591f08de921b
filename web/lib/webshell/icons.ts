// Small inline icons as SVG data URLs (no files to fetch).
function svgUrl(svg: string): string {
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export const chevronDownIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none">' +
    '<path d="M4 6l4 4 4-4" stroke="#73839D" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>'
);

export const plusIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="12" height="14" viewBox="0 0 12 14" fill="none">' +
    '<path d="M6 2v10M1 7h10" stroke="#FFFFFF" stroke-width="1.5" stroke-linecap="round"/></svg>'
);

export const editIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none">' +
    '<path d="M9.5 3.5l3 3L6 13H3v-3l6.5-6.5z" stroke="#73839D" stroke-width="1.2" stroke-linejoin="round"/>' +
    '<path d="M2 15h12" stroke="#73839D" stroke-width="1.2" stroke-linecap="round"/></svg>'
);
