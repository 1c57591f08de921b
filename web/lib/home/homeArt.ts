// The home page's tab icons and banner (SVG data URLs: nothing to fetch). The tab icons
// are drawn in black and used as masks, so each takes its tab's text colour.
const svgUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

const icon = (body: string) =>
  svgUrl(
    '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20" fill="none" stroke="#000" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">' +
      body +
      '</svg>'
  );

export const tabIcons = {
  // A folder holding a pine: the survey projects.
  project: icon('<path d="M2.5 5.5V15a1.5 1.5 0 0 0 1.5 1.5h12a1.5 1.5 0 0 0 1.5-1.5V7.5A1.5 1.5 0 0 0 16 6H9.5L8 4H4a1.5 1.5 0 0 0-1.5 1.5z"/><path d="M10 8.5l2.2 3.2h-1.3l1.6 2.3h-5l1.6-2.3H7.8zM10 14v1.5"/>'),
  // Two people: the company's members.
  roster: icon('<circle cx="7.5" cy="6.5" r="2.8"/><path d="M2.5 16.5c.4-3 2.4-4.8 5-4.8s4.6 1.8 5 4.8"/><path d="M13 4.2a2.6 2.6 0 0 1 0 5M14.5 12c1.6.6 2.7 2.2 3 4.5"/>'),
  // An organisation chart: the departments.
  department: icon('<rect x="7.5" y="2.5" width="5" height="4" rx="1"/><rect x="2.5" y="13.5" width="5" height="4" rx="1"/><rect x="12.5" y="13.5" width="5" height="4" rx="1"/><path d="M10 6.5V10M5 13.5V10h10v3.5"/>'),
  // A shield with a check: the permission groups.
  permission: icon('<path d="M10 2.5l6 2.3v4.6c0 3.8-2.5 6.6-6 8.1-3.5-1.5-6-4.3-6-8.1V4.8z"/><path d="M7.2 10l2 2 3.8-3.8"/>'),
  // A sheet with ruled lines and a folded corner: the templates.
  template: icon('<path d="M5 2.5h7l3.5 3.5v10A1.5 1.5 0 0 1 14 17.5H5A1.5 1.5 0 0 1 3.5 16V4A1.5 1.5 0 0 1 5 2.5z"/><path d="M12 2.5V6h3.5M6.5 9.5h7M6.5 12.5h7M6.5 15h4"/>'),
} as const;

// A pine of three tiers standing on (x, base), h high.
const pine = (x: number, base: number, h: number, fill: string) => {
  const p = (dx: number, dy: number) => `${(x + dx).toFixed(1)} ${(base - dy).toFixed(1)}`;
  const [w1, w2, w3] = [h * 0.18, h * 0.26, h * 0.34];
  const [y1, y2, y3] = [h * 0.6, h * 0.32, h * 0.1];
  const crown = [p(0, h), p(w1, y1), p(w1 / 2, y1), p(w2, y2), p(w2 / 2, y2), p(w3, y3), p(-w3, y3), p(-w2 / 2, y2), p(-w2, y2), p(-w1 / 2, y1), p(-w1, y1)];
  return `<path d="M${crown.join('L')}z" fill="${fill}"/><rect x="${(x - h * 0.03).toFixed(1)}" y="${(base - y3).toFixed(1)}" width="${(h * 0.06).toFixed(1)}" height="${y3.toFixed(1)}" fill="${fill}"/>`;
};

// Forested hills under a pale sky, fading into the page's background at the bottom.
export const homeBanner = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="288" viewBox="0 0 1600 288" preserveAspectRatio="xMidYMid slice">' +
    '<defs>' +
    '<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#DDF3E8"/><stop offset="1" stop-color="#F5F8F9"/></linearGradient>' +
    '<linearGradient id="fade" x1="0" y1="0" x2="0" y2="1"><stop offset="0.55" stop-color="#F5F8F9" stop-opacity="0"/><stop offset="1" stop-color="#F5F8F9"/></linearGradient>' +
    '</defs>' +
    '<rect width="1600" height="288" fill="url(#sky)"/>' +
    '<circle cx="1260" cy="70" r="38" fill="#FFFFFF" opacity="0.7"/>' +
    '<path d="M0 170C160 120 300 110 460 140S760 200 940 150 1260 90 1420 120 1600 150 1600 150V288H0z" fill="#BFE6D2" opacity="0.7"/>' +
    '<path d="M0 210C200 170 360 160 560 190S880 240 1080 200 1400 160 1600 190V288H0z" fill="#93D5B4" opacity="0.55"/>' +
    [
      [120, 214, 60],
      [160, 210, 44],
      [420, 196, 52],
      [455, 200, 36],
      [780, 224, 58],
      [820, 222, 42],
      [1130, 200, 54],
      [1170, 198, 40],
      [1460, 196, 50],
      [1500, 200, 36],
    ]
      .map(([x, base, h]) => pine(x, base, h, '#5FBF8F'))
      .join('') +
    '<path d="M0 250C240 226 480 230 720 246S1200 262 1600 236V288H0z" fill="#27B272" opacity="0.18"/>' +
    '<rect width="1600" height="288" fill="url(#fade)"/>' +
    '</svg>'
);
