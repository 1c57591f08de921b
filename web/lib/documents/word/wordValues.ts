// Texts the Word-template documents write into their tags: check-box lines, dates,
// plain note text and the forest kind of a sub-compartment's forest type.

export interface CheckboxItem {
  [field: string]: unknown;
}

const SEPARATOR = '    ';

/** Every item as "☑"/"□" and its label, joined by four blanks; `selected` is one value or a list. */
export function checkboxText(items: readonly CheckboxItem[], selected: unknown, keyField: string, labelField: string): string {
  const chosen = (Array.isArray(selected) ? selected : [selected]).filter((v) => v !== undefined && v !== null && v !== '');
  const keys = new Set(chosen.map(String));
  return items.map((item) => (keys.has(String(item[keyField])) ? '☑' : '□') + String(item[labelField] ?? '')).join(SEPARATOR);
}

/** Check boxes of plain labels, ticked by label. */
export function labelBoxes(labels: readonly string[], selected: unknown): string {
  return checkboxText(
    labels.map((label) => ({ label })),
    selected,
    'label',
    'label',
  );
}

/** Check boxes of labels whose ids are their positions, ticked by id. */
export function idBoxes(labels: readonly string[], selected: unknown): string {
  return checkboxText(
    labels.map((label, id) => ({ id, label })),
    selected,
    'id',
    'label',
  );
}

// The survey form's summaries join the values of several sub-compartments by "、":
// each of them ticks its own box.
export function summaryValues(value: unknown): string[] {
  return text(value)
    .split('、')
    .map((v) => v.trim())
    .filter(Boolean);
}

/** The first YYYY-MM-DD in the text as YYYY年MM月DD日; "" when there is none. */
export function dateText(value: unknown): string {
  const m = /(\d{4})-(\d{2})-(\d{2})/.exec(text(value));
  return m ? `${m[1]}年${m[2]}月${m[3]}日` : '';
}

/** The text content of a note's HTML: tags dropped, entities decoded. */
export function plainText(html: unknown): string {
  const source = text(html);
  if (!source) return '';
  // A detached document: nothing in the note runs or loads while it is read.
  const doc = new DOMParser().parseFromString(source, 'text/html');
  return doc.body.textContent ?? '';
}

/** A value as text; missing values give "". */
export function text(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  return String(value);
}

export const FOREST_KINDS = ['防护林', '特种用途林', '用材林', '能源林', '经济林', '其他'] as const;

// The sub-kinds of each forest kind. Besides the table's own names, the names that the
// survey's forest-type code table uses (农田防护林, 自然保护林, 工业原料林, 其他经济林, 薪炭林)
// belong to the kinds they name.
const SUB_KINDS: Record<string, string[]> = {
  防护林: ['水源涵养林', '水土保持林', '防风固沙林', '农田牧场防护林', '农田防护林', '护岸林', '护路林', '其他防护林'],
  特种用途林: ['国防林', '实验林', '母树林', '环境保护林', '风景林', '名胜古迹和革命纪念林', '自然保护区林', '自然保护林'],
  用材林: ['短轮伐期工业原料用材林', '速生丰产用材林', '一般用材林'],
  能源林: ['能源林', '薪炭林'],
  经济林: ['果树林', '食用原料林', '林化工业原料林', '工业原料林', '药用林', '其他经济林'],
};

/** The forest kind of a forest-type name: a kind itself, the kind of a sub-kind, else "". */
export function forestKind(name: string): string {
  if ((FOREST_KINDS as readonly string[]).includes(name)) return name;
  for (const [kind, subs] of Object.entries(SUB_KINDS)) if (subs.includes(name)) return kind;
  return '';
}
