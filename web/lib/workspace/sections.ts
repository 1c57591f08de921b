// The nine slides of the project page, in order. A subsystem registers its section by
// giving its row a loader; a row without one shows "暂无内容" until it lands.
import type { Component } from 'svelte';
import type { UserInfo } from '$lib/data/session/userInfo';

export interface SectionProps {
  userInfo: UserInfo | null;
  projectId: string;
}

export type SectionComponent = Component<SectionProps>;
type Loader = () => Promise<{ default: SectionComponent }>;

export interface WorkspaceSlide {
  title: string;
  load: Loader | null;
}

const section = (load: () => Promise<{ default: unknown }>) => load as Loader;

export const workspaceSections: readonly WorkspaceSlide[] = [
  { title: '首页', load: section(() => import('./home/ProjectHomeSection.svelte')) },
  { title: '项目信息', load: section(() => import('./projectInfo/ProjectInfoSection.svelte')) },
  { title: '权利人信息', load: section(() => import('./obligee/ObligeeSection.svelte')) },
  { title: '义务人信息', load: section(() => import('./obligor/ObligorSection.svelte')) },
  { title: '登记原因及证明', load: section(() => import('./registration/RegistrationReasonSection.svelte')) },
  { title: '图层制作', load: section(() => import('../map/LayerProductionPage.svelte')) },
  { title: '宗地图设计', load: section(() => import('../documents/parcelMap/ParcelMapDesignPage.svelte')) },
  { title: '调查', load: section(() => import('../survey/SurveyPage.svelte')) },
  { title: '成果', load: section(() => import('../documents/results/ResultsSection.svelte')) },
];
