// Folder icons of the department levels 1 … 5, and the tree's toggle.
const svgUrl = (svg: string) => 'data:image/svg+xml,' + encodeURIComponent(svg);

const folder = (colour: string) =>
  svgUrl(
    '<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 18 18">' +
      `<path d="M1.5 4.5a1.5 1.5 0 011.5-1.5h4l1.5 2H15a1.5 1.5 0 011.5 1.5v7.5A1.5 1.5 0 0115 15.5H3A1.5 1.5 0 011.5 14z" fill="${colour}"/></svg>`,
  );

export const departmentLevelIcons = ['#447AF5', '#2ABFA9', '#27B272', '#82C91E', '#FAC515'].map((colour, i) => ({ src: folder(colour), alt: 'deptleve' + (i + 1) }));

export const expandedIcon = svgUrl('<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12" viewBox="0 0 12 12"><path d="M2 4l4 4 4-4" stroke="#73839D" stroke-width="1.5" fill="none" stroke-linecap="round"/></svg>');
export const collapsedIcon = svgUrl('<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12" viewBox="0 0 12 12"><path d="M4 2l4 4-4 4" stroke="#73839D" stroke-width="1.5" fill="none" stroke-linecap="round"/></svg>');
