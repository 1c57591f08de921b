// Placeholder drawings of the picture areas, inline so nothing is fetched.
const svgUrl = (svg: string) => 'data:image/svg+xml,' + encodeURIComponent(svg);

const card = (inner: string) =>
  svgUrl(
    '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="200" viewBox="0 0 320 200">' +
      '<rect x="1" y="1" width="318" height="198" rx="12" fill="#F0F7F3" stroke="#27B272" stroke-dasharray="6 4"/>' +
      inner +
      '<circle cx="160" cy="170" r="14" fill="#27B272"/><path d="M160 162v16M152 170h16" stroke="#fff" stroke-width="2.5" stroke-linecap="round"/></svg>',
  );

export const licencePlaceholder = card(
  '<rect x="40" y="30" width="240" height="110" rx="6" fill="#fff" stroke="#BBC2D0"/>' +
    '<rect x="120" y="42" width="80" height="10" rx="3" fill="#EB6447"/>' +
    '<rect x="60" y="66" width="150" height="6" rx="3" fill="#DBDFE6"/><rect x="60" y="82" width="130" height="6" rx="3" fill="#DBDFE6"/>' +
    '<rect x="60" y="98" width="140" height="6" rx="3" fill="#DBDFE6"/><rect x="226" y="96" width="34" height="34" fill="#BBC2D0"/>',
);

export const idFrontPlaceholder = card(
  '<rect x="50" y="30" width="220" height="115" rx="10" fill="#fff" stroke="#BBC2D0"/>' +
    '<rect x="70" y="50" width="100" height="7" rx="3" fill="#DBDFE6"/><rect x="70" y="70" width="80" height="7" rx="3" fill="#DBDFE6"/>' +
    '<rect x="70" y="90" width="110" height="7" rx="3" fill="#DBDFE6"/><rect x="70" y="118" width="150" height="7" rx="3" fill="#DBDFE6"/>' +
    '<circle cx="228" cy="72" r="18" fill="#BBC2D0"/><rect x="206" y="92" width="44" height="22" rx="10" fill="#BBC2D0"/>',
);

export const idBackPlaceholder = card(
  '<rect x="50" y="30" width="220" height="115" rx="10" fill="#fff" stroke="#BBC2D0"/>' +
    '<circle cx="85" cy="65" r="18" fill="#EB6447" opacity=".6"/>' +
    '<rect x="120" y="56" width="120" height="9" rx="3" fill="#DBDFE6"/><rect x="80" y="106" width="160" height="7" rx="3" fill="#DBDFE6"/>' +
    '<rect x="80" y="122" width="140" height="7" rx="3" fill="#DBDFE6"/>',
);

export const checkMark = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64"><circle cx="32" cy="32" r="32" fill="#27B272"/>' +
    '<path d="M18 33l9 9 19-19" stroke="#fff" stroke-width="5" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>',
);
