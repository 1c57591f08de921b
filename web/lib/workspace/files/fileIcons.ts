// Placeholder and file icons of the upload widgets (SVG data URLs).
const svgUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

const card = (inner: string) =>
  svgUrl(
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="150" viewBox="0 0 240 150"><rect x="1" y="1" width="238" height="148" rx="10" fill="#F5F8F9" stroke="#DBDFE6" stroke-dasharray="6 4"/>' +
      inner +
      '<path d="M120 62v26M107 75h26" stroke="#27B272" stroke-width="4" stroke-linecap="round"/></svg>',
  );

// id_card_front.svg: the portrait side; id_card_reverse.svg: the emblem side.
export const idCardFrontPlaceholder = card('<circle cx="190" cy="60" r="18" fill="#DBDFE6"/><path d="M165 110c0-14 11-22 25-22s25 8 25 22z" fill="#DBDFE6"/><rect x="24" y="40" width="60" height="8" rx="4" fill="#DBDFE6"/><rect x="24" y="60" width="40" height="8" rx="4" fill="#DBDFE6"/>');
export const idCardBackPlaceholder = card('<circle cx="45" cy="45" r="20" fill="none" stroke="#DBDFE6" stroke-width="4"/><rect x="80" y="110" width="120" height="8" rx="4" fill="#DBDFE6"/>');

export const fileIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#27B272" stroke-width="1.2"><path d="M4 1.5h5l3.5 3.5v9.5H4z"/><path d="M9 1.5V5h3.5"/></svg>',
);

export const uploadFileIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#27B272" stroke-width="1.4" stroke-linecap="round"><path d="M8 11V3M4.5 6.5L8 3l3.5 3.5M2.5 13.5h11"/></svg>',
);

export const addIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#27B272" stroke-width="1.4" stroke-linecap="round"><circle cx="8" cy="8" r="6.5"/><path d="M8 5v6M5 8h6"/></svg>',
);

export const closeIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20" fill="none" stroke="#73839D" stroke-width="1.6" stroke-linecap="round"><path d="M5 5l10 10M15 5L5 15"/></svg>',
);

export const deleteIcon = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="#EB6447" stroke-width="1.2" stroke-linecap="round"><path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.5 6.5v5M9.5 6.5v5"/></svg>',
);
