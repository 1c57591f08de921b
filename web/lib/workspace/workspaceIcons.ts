// Inline icons of the project page (SVG data URLs), drawn in the colour asked for so
// the selected menu entry can show a tinted one.
const svgUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

const paths: Record<string, string> = {
  '': '<path d="M4 6h16M4 12h10M4 18h16" /><path d="M17 9l3 3-3 3" />',
  首页: '<path d="M4 11l8-7 8 7v9H4z" /><path d="M10 20v-5h4v5" />',
  项目信息: '<rect x="5" y="3" width="14" height="18" rx="2" /><path d="M9 8h6M9 12h6M9 16h4" />',
  权利人信息: '<circle cx="12" cy="8" r="4" /><path d="M4 21c0-4 4-7 8-7s8 3 8 7" />',
  义务人信息: '<circle cx="9" cy="8" r="3.5" /><path d="M2 20c0-3.5 3-6 7-6s7 2.5 7 6" /><path d="M16 5a3.5 3.5 0 010 7M18 14c2 .8 4 2.8 4 6" />',
  登记原因及证明: '<path d="M6 3h9l4 4v14H6z" /><path d="M14 3v5h5M9 13l2 2 4-4" />',
  图层制作: '<path d="M12 3l9 5-9 5-9-5z" /><path d="M3 13l9 5 9-5" />',
  宗地图设计: '<path d="M4 5l5-2 6 2 5-2v16l-5 2-6-2-5 2z" /><path d="M9 3v16M15 5v16" />',
  调查: '<circle cx="11" cy="11" r="6" /><path d="M16 16l5 5" />',
  成果: '<path d="M8 4h8v5a4 4 0 01-8 0z" /><path d="M12 13v4M8 21h8M8 6H4a3 3 0 003 4M16 6h4a3 3 0 01-3 4" />',
};

export function sectionIcon(label: string, colour: string): string {
  return svgUrl(
    `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="${colour}" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">` +
      (paths[label] ?? paths['项目信息']) +
      '</svg>',
  );
}

export const backIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#46576E" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' +
    '<path d="M15 5l-7 7 7 7" /></svg>',
);
