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
    // The reply is the count alone, or the count with the plugins it put back
    // that npm's files do not name: npm's next install removes each, or puts
    // back the version its files still name (`npm_puts_back`).
    warn: (reply) => {
      const left = reply?.not_recorded ?? []
      if (left.length === 0) return null
      const plugins = left
        .map((p) =>
          p.npm_puts_back
            ? t('snapshot.notRecordedPluginPutBack', { name: p.name, reason: p.reason, version: p.npm_puts_back })
            : t('snapshot.notRecordedPlugin', { name: p.name, reason: p.reason }),
        )
        .join(t('snapshot.notRecordedSeparator'))
      return t('snapshot.restoredNotRecorded', { n: reply.files, plugins })
    },
  },
}

// The status word of an applied item in the page language; a word the tables
// do not know is shown as it came.
export function applyStatusLabel(status) {
  const key = `snapshot.status.${status}`
  const label = t(key)
  return label === key ? String(status ?? '') : label
}

// How many items of an apply were installed and how many failed.
export function applyCounts(items) {
  const count = (status) => items.filter((i) => i.status === status).length
  return { installed: count('installed'), failed: count('failed') }
}

// One applied item as its row reads: name, status and detail. The program's
// detail may already open with the status word ("已安装 pkg@1.0.0"); the word
// is then not said twice.
export function applyItemLine(item) {
  const label = applyStatusLabel(item.status)
  const detail = String(item.detail ?? '')
  if (label && detail.startsWith(label)) return `${item.name} — ${detail}`
  return `${item.name} — ${label}: ${detail}`
}

// The snapshot dialog's one running job and its last results, which outlive
// the dialog's openings for the life of the page.
export const useSnapshotStore = defineStore('snapshots', () => {
  const toast = useToast()
  const job = ref(null)
  const preview = ref(null)
  // The file the preview shown was made from, which its card names.
  const previewFile = ref('')
  const applyResult = ref(null)
  // Installing the missing plugins works on the file just previewed without
  // asking for it again, but only while the dialog stays open: once closed,
  // the user may have another file in mind. Each closing starts a new
  // opening, and a preview that ends after its dialog closed is not used.
  let opening = 0
  let previewedIn = -1

  // Success only when something came in and nothing failed; a failure is
  // counted, and a run that brought nothing in says so as a warning.
  function tellApplied(items) {
    const { installed, failed } = applyCounts(items)
    if (failed > 0) toast.error(t('snapshot.appliedWithFailures', { n: installed, f: failed }))
    else if (installed > 0) toast.success(t('snapshot.applied', { n: installed }))
    else toast.warn(t('snapshot.applied', { n: 0 }))
  }

  async function run(name) {
    if (job.value) return
    const tool = JOBS[name]
    const startedIn = opening
    job.value = name
    try {
      const path = name === 'apply' && previewedIn === opening ? previewFile.value : await tool.pick()
      if (!path) return
      if (name === 'preview') applyResult.value = null
      const result = await tool.run(path)
      if (name === 'preview') {
        preview.value = result
        previewFile.value = path
        previewedIn = startedIn
      }
      if (name === 'apply') {
        applyResult.value = result
        tellApplied(result)
        // The installed list and the header's counts then show the plugins
        // the snapshot brought in, without a manual rescan.
        if (applyCounts(result).installed > 0) useInventoryStore().rescanPluginDirectory()
      }
      const warning = tool.warn?.(result)
      if (warning) toast.warn(warning)
      else if (tool.done) toast.success(tool.done(result))
    } catch (e) {
      toast.error(failureText(e))
    } finally {
      job.value = null
    }
  }

  function dialogClosed() {
    opening += 1
  }

  return { job, preview, previewFile, applyResult, run, dialogClosed }
})
