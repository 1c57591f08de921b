import { timeId } from '../ids';
import { userNameService } from '../session/userNameService';

const toNumber = (v: unknown): number => Number(v);
const toNumberList = (v: unknown): number[] =>
  v === undefined || v === null ? [] : (Array.isArray(v) ? v : [v]).map((x) => Number(x));

export interface ProjectFields {
  _id?: string;
  name?: string;
  notes?: string;
  cid?: number;
  uid?: number;
  uids?: number[] | number;
  zUid?: number;
  gUid?: number;
  tUid?: number[] | number;
  dUid?: number[] | number;
  sUid?: number[] | number;
  status?: number;
  province?: string;
  city?: string;
  county?: string;
  address?: string;
  provinceId?: number;
  cityId?: number;
  countyId?: number;
  createdAt?: number;
  updatedAt?: number;
  [key: string]: unknown;
}

export class Project {
  static STATUS = { NEW: 0, DRAWING: 10, SURVEY: 20, REVIEW: 30, COMPLETED: 40 } as const;
  static STATUS_TEXT: Record<number, string> = { 0: '新项目', 10: '待制图', 20: '待调查', 30: '待审核', 40: '完成' };

  _id: string;
  name: string;
  notes: string;
  cid: number;
  uid: number;
  uids: number[];
  zUid: number;
  gUid: number;
  tUid: number[];
  dUid: number[];
  sUid: number[];
  status: number;
  province: string;
  city: string;
  county: string;
  address: string;
  provinceId: number;
  cityId: number;
  countyId: number;
  createdAt?: number;
  updatedAt?: number;

  constructor(f: ProjectFields = {}) {
    this._id = timeId('project_');
    this.name = f.name ?? '';
    this.notes = f.notes ?? '';
    this.cid = toNumber(f.cid ?? 0);
    this.uid = toNumber(f.uid ?? 0);
    this.uids = toNumberList(f.uids);
    this.zUid = toNumber(f.zUid ?? 0);
    this.gUid = toNumber(f.gUid ?? 0);
    this.tUid = toNumberList(f.tUid);
    this.dUid = toNumberList(f.dUid);
    this.sUid = toNumberList(f.sUid);
    this.status = toNumber(f.status ?? 0);
    this.province = f.province ?? '';
    this.city = f.city ?? '';
    this.county = f.county ?? '';
    this.address = f.address ?? '';
    this.provinceId = toNumber(f.provinceId ?? 0);
    this.cityId = toNumber(f.cityId ?? 0);
    this.countyId = toNumber(f.countyId ?? 0);
    if (this.uid !== 0) {
      const now = Date.now();
      this.createdAt = now;
      this.updatedAt = now;
    }
  }

  getStatusText(): string {
    return Project.STATUS_TEXT[this.status] ?? '未知状态';
  }

  // Every member once: creator, leader, engineer, then drafters, surveyors, reviewers.
  getIds(): number[] {
    return [...new Set([this.uid, this.zUid, this.gUid, ...this.tUid, ...this.dUid, ...this.sUid])];
  }

  getFullAddress(): string {
    return (this.province + this.city + this.county + this.address).trim();
  }
}

export interface MemberNames {
  creator: string;
  leader: string;
  engineer: string;
  technicians: string[];
  designers: string[];
  salespeople: string[];
  allMembers: string[];
}

const emptyNames = (): MemberNames => ({
  creator: '',
  leader: '',
  engineer: '',
  technicians: [],
  designers: [],
  salespeople: [],
  allMembers: [],
});

export class ProjectWithMembers extends Project {
  names: MemberNames = emptyNames();
  [key: string]: unknown;

  constructor(record: ProjectFields) {
    super(record);
    for (const [key, value] of Object.entries(record)) {
      if (key !== '_rev' && !(key in this)) (this as Record<string, unknown>)[key] = value;
    }
    this._id = record._id ?? this._id;
    this.createdAt = record.createdAt;
    this.updatedAt = record.updatedAt;
  }

  async loadMemberNames(): Promise<void> {
    try {
      const one = async (uid: number) => (await userNameService.getUserName(uid)) ?? '';
      const many = async (uids: number[]) =>
        (await Promise.all(uids.map((u) => userNameService.getUserName(u)))).filter(
          (n): n is string => typeof n === 'string' && n !== '',
        );
      this.names = {
        creator: await one(this.uid),
        leader: await one(this.zUid),
        engineer: await one(this.gUid),
        technicians: await many(this.tUid),
        designers: await many(this.dUid),
        salespeople: await many(this.sUid),
        allMembers: await many(this.uids),
      };
    } catch (err) {
      console.error('加载成员名称失败', err);
      this.names = emptyNames();
      throw err;
    }
  }

  getMemberNames(): MemberNames {
    return this.names;
  }
}
