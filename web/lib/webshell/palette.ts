// The application's 31 colours; each utility class is named by its own code.
export const PALETTE_CODES = [
  '01A463', '0A9CED', '0C1124', '27B272', '2ABFA9', '447AF5', '46576E', '51B5ED',
  '67C262', '71C516', '73839D', '82C91E', 'BBC2D0', 'CCEDDE', 'D3E0F5', 'DBDFE6',
  'DBF2FF', 'DDF7F3', 'E2FAE1', 'E9EEF0', 'E9EEF7', 'EB6447', 'EBF1F7', 'ECEDEE',
  'EDF3F5', 'EFFCDC', 'F0F7F3', 'F2F4F7', 'F5F8F9', 'F9FBFB', 'FF2D00'
] as const;

export type PaletteCode = (typeof PALETTE_CODES)[number];

export const palette: Record<PaletteCode, string> = Object.fromEntries(
  PALETTE_CODES.map((code) => [code, `#${code}`])
) as Record<PaletteCode, string>;
