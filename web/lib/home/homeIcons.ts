// Inline icons of the project tab (SVG data URLs: nothing to fetch).
const svgUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

export const projectIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" fill="none">' +
    '<path d="M16 4l9 13h-5l6 9H6l6-9H7z" fill="#27B272"/><path d="M16 26v3" stroke="#27B272" stroke-width="2" stroke-linecap="round"/></svg>'
);

export const searchIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none">' +
    '<circle cx="7" cy="7" r="5" stroke="#73839D" stroke-width="1.5"/><path d="M11 11l3 3" stroke="#73839D" stroke-width="1.5" stroke-linecap="round"/></svg>'
);

export const moreIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20" fill="#73839D">' +
    '<circle cx="4" cy="10" r="1.6"/><circle cx="10" cy="10" r="1.6"/><circle cx="16" cy="10" r="1.6"/></svg>'
);

export const deleteIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#EB6447" stroke-width="1.2" stroke-linecap="round">' +
    '<path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.5 7v4M9.5 7v4"/></svg>'
);

const rosterSvg = (colour: string) =>
  svgUrl(
    `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="${colour}" stroke-width="1.2" stroke-linecap="round">` +
      '<circle cx="6" cy="5" r="2.5"/><path d="M1.5 13.5c.5-2.5 2.3-4 4.5-4s4 1.5 4.5 4M11 6.5h4M13 4.5v4"/></svg>'
  );
export const rosterIcon = rosterSvg('#46576E');
export const rosterIconHover = rosterSvg('#27B272');

export const closeIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#73839D" stroke-width="1.5" stroke-linecap="round">' +
    '<path d="M4 4l8 8M12 4l-8 8"/></svg>'
);

export const backIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#46576E" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">' +
    '<path d="M10 3L5 8l5 5"/></svg>'
);
