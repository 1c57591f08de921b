// Inline icons of the survey section (SVG data URLs).
const svgUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;
const icon = (body: string, colour = '#27B272') =>
  svgUrl(
    `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="${colour}" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`,
  );

export const noteIcons: Record<string, string> = {
  界址点位说明: icon('<circle cx="8" cy="7" r="2.5" /><path d="M8 14s-5-4.5-5-7.5a5 5 0 0110 0C13 9.5 8 14 8 14z" />'),
  界址线走向说明: icon('<circle cx="3" cy="13" r="1.5" /><circle cx="13" cy="3" r="1.5" /><path d="M4 12l8-8" />'),
  权属调查记事: icon('<rect x="3" y="2" width="10" height="12" rx="1" /><path d="M5.5 6h5M5.5 9h5M5.5 12h3" />'),
  不动产测绘记事: icon('<path d="M2 13l4-9 3 6 2-3 3 6z" />'),
};

// The map icon that stands for an imagery item in the thumbnail strip.
export const mapThumbnail = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="60" height="60" viewBox="0 0 60 60">' +
    '<rect width="60" height="60" fill="#3F6B3A" /><path d="M0 40l15-12 12 9 14-16 19 15v24H0z" fill="#6E9B4C" />' +
    '<path d="M0 48c12-6 24 4 36-2s18-4 24 0v14H0z" fill="#8FB36A" /><circle cx="46" cy="14" r="5" fill="#E8D9A0" /></svg>',
);
