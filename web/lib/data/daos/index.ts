import { createDaoProxy } from './daoProxy';
import { ProjectDAO } from './projectDao';
import { ProjectGeoJsonDAO } from './projectGeoJsonDao';
import { ProjectShpGeoJsonDAO } from './projectShpGeoJsonDao';
import {
  AchievementAuditDAO,
  ForestInvestigateDAO,
  GrassInvestigateDAO,
  LayerInfoDAO,
  ObligeeDAO,
  ObligorDAO,
  ProjectInfoDAO,
  ReasonAndProofDAO,
} from './formRecordDaos';

export const projectDao = createDaoProxy(ProjectDAO, 'project');
export const obligeeDao = createDaoProxy(ObligeeDAO, 'obligee');
export const projectGeoJsonDao = createDaoProxy(ProjectGeoJsonDAO, 'projectgeojson');
export const projectShpGeoJsonDao = createDaoProxy(ProjectShpGeoJsonDAO, 'projectshpgeojson');
export const layerInfoDao = createDaoProxy(LayerInfoDAO, 'layer');
export const projectInfoDao = createDaoProxy(ProjectInfoDAO, 'projectinfo');
export const obligorDao = createDaoProxy(ObligorDAO, 'obligor');
export const reasonAndProofDao = createDaoProxy(ReasonAndProofDAO, 'registration');
export const forestInvestigateDao = createDaoProxy(ForestInvestigateDAO, 'forest');
export const grassInvestigateDao = createDaoProxy(GrassInvestigateDAO, 'grass');
export const achievementAuditDao = createDaoProxy(AchievementAuditDAO, 'audit');

export const allDaos = [
  projectGeoJsonDao,
  projectInfoDao,
  forestInvestigateDao,
  grassInvestigateDao,
  obligorDao,
  obligeeDao,
  reasonAndProofDao,
  projectShpGeoJsonDao,
  layerInfoDao,
  achievementAuditDao,
  projectDao,
];
