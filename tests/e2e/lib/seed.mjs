// Projects written straight to the remote document database (as another machine's
// replication leaves them: plain documents), in bulk, for tests and benchmarks that
// need many of them in the window.
//
//   const ids = await seedProjects(services, token, uid, 1000)   ids in list order
//   await seedForms(services, token, ids[0])                      four filled forms and a map record

const BULK = 500;

// Project i: "项目<i>", every other one " 林场" added; status 20 for every third, else 0.
export const seededName = (i) => `项目${i}` + (i % 2 ? ' 林场' : '');
export const seededStatus = (i) => (i % 3 ? 0 : 20);

async function bulk(services, token, db, docs) {
  const res = await fetch(services.documentDatabasePlainUrl + db + '/_bulk_docs', {
    method: 'POST',
    headers: { Authorization: token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ docs }),
  });
  const written = await res.json();
  const failed = Array.isArray(written) ? written.filter((r) => r.error) : [written];
  if (res.status !== 201 || failed.length > 0) throw new Error(`${db}: ${res.status} ${JSON.stringify(failed.slice(0, 3))}`);
}

export async function seedProjects(services, token, uid, count) {
  const ids = [];
  for (let from = 0; from < count; from += BULK) {
    const docs = [];
    for (let i = from; i < Math.min(count, from + BULK); i++) {
      const id = `project_${1_700_000_000_000 + i}_seed`;
      ids.push(id);
      docs.push({
        _id: id, name: seededName(i), status: seededStatus(i), uid, zUid: uid, uids: [uid], tUid: [], dUid: [], sUid: [],
        notes: '', province: '', city: '', county: '', address: '', provinceId: 0, cityId: 0, countyId: 0, cid: 0,
        createdAt: 1_700_000_000_000 + i, updatedAt: 1_700_000_000_000 + i,
      });
    }
    await bulk(services, token, 'varnel_project', docs);
  }
  return ids;
}

export async function seedForms(services, token, projectId) {
  const made = { projectId, createdAt: 1, updatedAt: 1 };
  await bulk(services, token, 'varnel_projectinfo', [{ ...made, _id: 'projectinfo_' + projectId, reasonsId: [], typesId: [], maxDebtAmount: 0, landParcel: '东山南坡' }]);
  await bulk(services, token, 'varnel_obligee', [{ ...made, _id: 'obligee_' + projectId, obligeeName: '王小明', images: [], directorIDcardimages: [], idcard_imageList: [] }]);
  await bulk(services, token, 'varnel_obligor', [{ ...made, _id: 'obligor_' + projectId, obligorPersonName: '李四', obligorImages: [] }]);
  await bulk(services, token, 'varnel_registration', [{ ...made, _id: 'registration_' + projectId, acceptName: '张收件', resonList: [] }]);
}
