// The view icon of a group row and the empty-scope illustration.
const svgUrl = (svg: string) => 'data:image/svg+xml,' + encodeURIComponent(svg);

export const viewIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none">' +
    '<path d="M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z" stroke="#73839D" stroke-width="1.2"/>' +
    '<circle cx="8" cy="8" r="2" stroke="#73839D" stroke-width="1.2"/></svg>',
);

export const emptyScope = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="288" height="180" viewBox="0 0 288 180">' +
    '<ellipse cx="144" cy="160" rx="110" ry="12" fill="#E9EEF0"/>' +
    '<path d="M144 30l50 18v36c0 32-22 52-50 62-28-10-50-30-50-62V48z" fill="#F0F7F3" stroke="#27B272" stroke-width="3"/>' +
    '<path d="M124 88l14 14 26-28" stroke="#27B272" stroke-width="6" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>',
);
