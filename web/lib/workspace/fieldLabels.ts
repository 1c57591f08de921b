// The labels the data-entry forms show for the fields of their records, so that a save
// that met another device's edit names what the user sees, never a field's key.
import { labelled, registerFieldLabels } from '$lib/data/notices';

export const sectionFieldLabels: Record<string, Record<string, string>> = {
  projectinfo_: {
    ...labelled('申请登记理由', 'reasonsId', 'otherReason'),
    ...labelled('登记类型', 'typesId', 'otherType'),
    maxDebtAmount: '被担保债权数额(最高债权数额)',
    ...labelled('债务履行期限(债权确定期间)', 'startDate', 'endDate'),
    MortgageScope: '在建建筑物抵押范围',
    landParcel: '需役地坐落',
    landUnit: '需役地不动产单元号',
    certificateType: '申请证书版式',
    isSeparateCertificate: '申请分别持证',
    notes: '备注',
  },
  obligee_: {
    selectedType: '权利人类型',
    selectedIdType: '身份证件类',
    images: '证件照片',
    idcard_imageList: '身份证照片',
    directorIDcardimages: '法定代表人或负责人身份证照片',
    directorName: '法定代表人或负责人姓名',
    directorId: '法定代表人或负责人证件号',
    directorPhone: '法定代表人或负责人联系电话',
    obligeeName: '权利人名称',
    obligeeId: '权利人证件号',
    obligeeAddress: '权利人通讯地址',
    obligeePhone: '权利人联系电话',
    agentName: '代理人姓名',
    agentPhone: '代理人联系电话',
    notes: '备注',
  },
  obligor_: {
    obligorPersonType: '义务人类型',
    obligorCardType: '身份证件种类',
    obligorImages: '证件照片',
    obligorPersonName: '义务人名称',
    obligorPersonIdcard: '义务人证件号',
    obligorAddress: '义务人通讯地址',
    obligorPhone: '义务人联系电话',
    obligorAgentName: '代理人姓名',
    obligorAgentPhone: '代理人联系电话',
    obligorNotes: '备注',
  },
  registration_: {
    acceptName: '收件人',
    emailcode: '邮编',
    acceptCode: '编号',
    acceptDate: '日期',
    unitLabel: '单位',
    ...labelled('登记原因', 'registrationTypes', 'otherTypes'),
    resonList: '证明文件',
  },
};

for (const [prefix, labels] of Object.entries(sectionFieldLabels)) registerFieldLabels(prefix, labels);
