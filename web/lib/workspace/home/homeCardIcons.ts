// The card icons of the project home: one round tinted badge per card.
const svgUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

const marks = {
  name: ['#27B272', '<path d="M28 14l9 13h-5l6 9H18l6-9h-5z" fill="#fff"/>'],
  leader: ['#3E8BF7', '<circle cx="28" cy="22" r="6" fill="#fff"/><path d="M17 40c0-6 5-10 11-10s11 4 11 10z" fill="#fff"/>'],
  engineer: ['#FC973D', '<path d="M18 30a10 10 0 0120 0z" fill="#fff"/><rect x="16" y="30" width="24" height="4" rx="2" fill="#fff"/><rect x="26" y="16" width="4" height="8" fill="#fff"/>'],
  notes: ['#8A6CF0', '<rect x="19" y="15" width="18" height="26" rx="2" fill="#fff"/><path d="M23 22h10M23 28h10M23 34h6" stroke="#8A6CF0" stroke-width="2"/>'],
  drafter: ['#1FB5C4', '<path d="M18 38l4-12 12-12 6 6-12 12z" fill="#fff"/>'],
  reviewer: ['#EB6447', '<path d="M18 29l7 7 13-15" stroke="#fff" stroke-width="4" fill="none" stroke-linecap="round"/>'],
  surveyor: ['#27B272', '<circle cx="26" cy="26" r="8" stroke="#fff" stroke-width="4" fill="none"/><path d="M32 32l7 7" stroke="#fff" stroke-width="4" stroke-linecap="round"/>'],
} as const;

export function homeCardIcon(kind: keyof typeof marks): string {
  const [colour, mark] = marks[kind];
  return svgUrl(`<svg xmlns="http://www.w3.org/2000/svg" width="56" height="56" viewBox="0 0 56 56"><circle cx="28" cy="28" r="28" fill="${colour}"/>${mark}</svg>`);
}
