import { ref } from 'vue'
import { defineStore } from 'pinia'
import { snapshotApi } from '../api/commands.js'
import { OFFLINE_PACK_FILE_NAME, SNAPSHOT_FILE_NAME } from '../api/constants.js'
import { failureText } from '../api/errorText.js'
import { translate as t } from '../i18n/index.js'
import { useToast } from '../kit/index.js'
import { useInventoryStore } from './inventory.js'

// Each tool: how its file is chosen, the command that does the work, and the
// toast of a success (none for the preview, whose result shows in the card).
const JOBS = {
  export: {
    pick: () => snapshotApi.pickSaveFile(t('snapshot.exportTitle'), SNAPSHOT_FILE_NAME, ['json']),
    run: (path) => snapshotApi.exportSnapshot(path),
    done: (r) => t('snapshot.exported', { n: r.count, p: r.path }),
  },
  preview: {
    pick: () => snapshotApi.pickFile(t('snapshot.importTitle'), ['json']),
    run: (path) => snapshotApi.previewSnapshot(path),
  },
  apply: {
    pick: () => snapshotApi.pickFile(t('snapshot.importTitle'), ['json']),
    run: (path) => snapshotApi.applySnapshot(path),
    done: (items) => t('snapshot.applied', { n: items.filter((i) => i.status === 'installed').length }),
  },
  pack: {
    pick: () => snapshotApi.pickSaveFile(t('snapshot.packTitle'), OFFLINE_PACK_FILE_NAME, ['zip']),
    run: (path) => snapshotApi.offlinePack(path),
    done: (r) => t('snapshot.packed', { n: r.plugins, p: r.path }),
  },
  restore: {
    pick: () => snapshotApi.pickFile(t('snapshot.restoreTitle'), ['zip']),
    run: (path) => snapshotApi.offlineApply(path),
    done: (count) => t('snapshot.restored', { n: count }),
  },
}

// The status word of an applied item in the page language; a word the tables
// do not know is shown as it came.
export function applyStatusLabel(status) {
  const key = `snapshot.status.${status}`
  const label = t(key)
  return label === key ? String(status ?? '') : label
}

// The snapshot dialog's one running job and its last results, which outlive
// the dialog's openings for the life of the page.
export const useSnapshotStore = defineStore('snapshots', () => {
  const toast = useToast()
  const job = ref(null)
  const preview = ref(null)
  const applyResult = ref(null)

  async function run(name) {
    if (job.value) return
    const tool = JOBS[name]
    job.value = name
    try {
      const path = await tool.pick()
      if (!path) return
      if (name === 'preview') applyResult.value = null
      const result = await tool.run(path)
      if (name === 'preview') preview.value = result
      if (name === 'apply') {
        applyResult.value = result
        // The installed list and the header's counts then show the plugins
        // the snapshot brought in, without a manual rescan.
        useInventoryStore().rescanPluginDirectory()
      }
      if (tool.done) toast.success(tool.done(result))
    } catch (e) {
      toast.error(failureText(e))
    } finally {
      job.value = null
    }
  }

  return { job, preview, applyResult, run }
})
