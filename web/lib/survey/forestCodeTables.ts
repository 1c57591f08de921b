// Forestry codes of the shapefiles' attribute tables turned into their names. A code
// matches only as written (158000, not 158000.0); an unknown code comes back unchanged.
type CodeTable = Readonly<Record<string, string>>;

const treeSpeciesMap: CodeTable = {
  '110000': '泽杉', '120000': '云杉', '130000': '铁杉', '140000': '冷杉', '150000': '松', '151000': '马尾松',
  '152000': '赤松', '153000': '黑松', '154000': '油松', '155000': '樟子松', '156000': '华山松', '157000': '云南松',
  '158000': '思茅松', '159000': '高山松', '160000': '柏木', '161000': '侧柏', '162000': '圆柏', '163000': '扁柏',
  '170000': '杉木', '180000': '落叶松', '190000': '水杉', '200000': '池杉', '210000': '柳杉', '220000': '杨树',
  '221000': '通钻杨', '222000': '青杨', '223000': '毛白杨', '224000': '胡杨', '230000': '柳树', '240000': '桉树',
  '250000': '桤木', '260000': '桦木', '270000': '栎类', '280000': '榆树', '290000': '槐树', '300000': '椿树',
  '310000': '楸树', '320000': '水曲柳', '330000': '核桃楸', '340000': '枫香', '350000': '泡桐', '360000': '梓树',
  '370000': '栓皮栎', '380000': '刺槐', '390000': '国槐', '400000': '樟树', '410000': '楠木', '420000': '木荷',
  '430000': '栲树', '440000': '檫木', '450000': '杜仲', '460000': '乌桕', '470000': '漆树', '480000': '香椿',
  '490000': '棕榈', '500000': '竹类', '510000': '其他阔叶树', '520000': '其他针叶树', '530000': '其他经济林树种', '540000': '其他灌木',
};

const forestTypeMap: CodeTable = {
  '110': '防护林', '111': '水源涵养林', '112': '水土保持林', '113': '防风固沙林', '114': '农田防护林', '115': '护岸林',
  '116': '护路林', '117': '其他防护林', '120': '特种用途林', '121': '国防林', '122': '实验林', '123': '母树林',
  '124': '环境保护林', '125': '风景林', '126': '名胜古迹和革命纪念林', '127': '自然保护林', '230': '用材林', '231': '短轮伐期工业原料用材林',
  '232': '速生丰产用材林', '233': '一般用材林', '240': '薪炭林', '250': '经济林', '251': '果树林', '252': '食用原料林',
  '253': '工业原料林', '254': '药用林', '255': '其他经济林',
};

const originMap: CodeTable = {
  '11': '纯天然', '12': '人工促进天然更新', '13': '天然萌生', '21': '植苗', '22': '直播', '23': '飞播', '24': '人工林萌生',
};

const lookUp = (table: CodeTable, code: unknown): string => {
  if (code === null || code === undefined) return '';
  const text = String(code);
  if (text === '') return '';
  return Object.hasOwn(table, text) ? table[text] : text;
};

export class ForestCodeTables {
  static readonly treeSpeciesMap = treeSpeciesMap;
  static readonly forestTypeMap = forestTypeMap;
  static readonly originMap = originMap;

  static parseTreeSpecies(code: unknown): string {
    return lookUp(treeSpeciesMap, code);
  }

  static parseForestType(code: unknown): string {
    return lookUp(forestTypeMap, code);
  }

  static parseOrigin(code: unknown): string {
    return lookUp(originMap, code);
  }
}
