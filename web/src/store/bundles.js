import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { bundleApi } from '../api/bundles.js'
import { failureText } from '../api/errorText.js'
import { ROLLED_BACK_MARK } from '../api/fixedTexts.js'
import { subscribe } from '../api/subscribe.js'
import { translate as t } from '../i18n/index.js'
import { useToast } from '../kit/index.js'
import { useInventoryStore } from './inventory.js'

// The rows of a bundle's plugin list: the precheck's rows once it answered,
// otherwise the bundle's own plugins as plain new installs.
export function pluginRows(bundle, precheck) {
  if (precheck) return precheck.items ?? []
  return (bundle?.plugins ?? []).map((p) => ({
    pluginRef: p.pluginRef,
    required: p.required,
    installed: false,
    currentVersion: null,
    action: 'install',
    conflicts: [],
  }))
}

// The program marks a bundle that came without the maker's signature.
export const isUnsigned = (bundle) => bundle?.unsigned === true

// A stage the text tables do not know shows under its own name.
export function stageLabel(stage) {
  const key = `bundle.stage.${stage}`
  const text = t(key)
  return text === key ? String(stage) : text
}

export function progressLine(payload) {
  if (!payload) return ''
  return `${stageLabel(payload.stage)}：${payload.message ?? ''}`
}

// The preset tip names the folder the program writes the suggestions to, as
// the precheck reports it; before or without a precheck it names none.
export function presetTip(precheck) {
  const dir = precheck?.presetFolder
  return dir ? t('bundle.presetTip', { dir }) : t('bundle.presetTipNoDir')
}

// The line of an MCP server the bundle adds: its transport, then the command
// and each argument on its own, so an argument holding blanks stays one.
export function mcpLaunch(server) {
  return {
    transport: server.transport ?? '',
    command: server.command ?? '',
    args: Array.isArray(server.args) ? server.args : [],
  }
}

// Where a skill comes from and where it goes, leaving out what is not known.
export function skillLine(skill) {
  return [skill.source, skill.scope].filter((part) => part !== undefined && part !== null && String(part) !== '').join(' · ')
}

export function conflictTip(conflicts) {
  return (conflicts ?? []).map((c) => (c.reason ? `${c.conflictWith}: ${c.reason}` : c.conflictWith)).join('\n')
}

// The curated bundles, the open bundle with its precheck, and its install.
export const useBundleStore = defineStore('bundles', () => {
  const list = ref([])
  const loading = ref(false)
  const loaded = ref(false)

  const detailOpen = ref(false)
  const current = ref(null)
  const precheck = ref(null)
  const previewing = ref(false)

  const installing = ref(false)
  const progress = ref(null)
  const failure = ref('')
  const rolledBack = ref(false)
  const cancelRequested = ref(false)

  const rows = computed(() => pluginRows(current.value, precheck.value))
  const blocking = computed(() => precheck.value?.hasBlockingConflict === true)
  const hasConflicts = computed(() => rows.value.some((row) => (row.conflicts ?? []).length > 0))
  const unsigned = computed(() => isUnsigned(current.value) || isUnsigned(precheck.value?.bundle))
  const canInstall = computed(() => Boolean(current.value) && !installing.value && !failure.value && !blocking.value)

  function clearOutcome() {
    failure.value = ''
    rolledBack.value = false
    progress.value = null
  }

  async function load(force = false) {
    if (loading.value || (loaded.value && !force)) return
    loading.value = true
    try {
      const reply = await bundleApi.listBundles()
      list.value = Array.isArray(reply) ? reply : []
      loaded.value = true
    } catch (e) {
      console.error('[bundle] load failed:', e)
    } finally {
      loading.value = false
    }
  }

  // A precheck that answers after another bundle was opened belongs to
  // nothing shown any more.
  let previewRun = 0

  async function openBundle(bundle) {
    if (installing.value) return
    current.value = bundle
    precheck.value = null
    clearOutcome()
    detailOpen.value = true
    previewing.value = true
    const run = ++previewRun
    try {
      const reply = await bundleApi.previewBundle(bundle.id)
      if (run === previewRun) precheck.value = reply
    } catch (e) {
      if (run === previewRun) precheck.value = null
      console.error('[bundle] preview failed:', e)
    } finally {
      if (run === previewRun) previewing.value = false
    }
  }

  function closeDetail() {
    if (!installing.value) detailOpen.value = false
  }

  // The task id of the running install, learned from its first progress
  // event; later events of any other task are not this install's.
  let runTask = null

  function onProgress(payload) {
    if (!installing.value || !payload || typeof payload !== 'object') return
    if (payload.bundleId !== undefined && payload.bundleId !== current.value?.id) return
    if (runTask !== null && payload.taskId !== runTask) return
    if (runTask === null && typeof payload.taskId === 'string' && payload.taskId) runTask = payload.taskId
    progress.value = payload
  }

  function watchProgress() {
    return subscribe(bundleApi.onBundleProgress, onProgress)
  }

  async function install() {
    const bundle = current.value
    if (!bundle || installing.value) return
    const toast = useToast()
    installing.value = true
    clearOutcome()
    cancelRequested.value = false
    runTask = null
    try {
      const reply = await bundleApi.installBundle(bundle.id)
      const status = reply?.status
      if (status === 'committed') {
        toast.success(t('bundle.installSuccess', { name: bundle.name }))
        detailOpen.value = false
        useInventoryStore().rescanPluginDirectory()
      } else if (status === 'cancelled') {
        toast.warn(t('bundle.cancelledDone'))
      } else {
        // A failure reply without a message must still block a second try
        // until the dialog is opened again.
        failure.value = reply?.message || t('bundle.installFailed')
        rolledBack.value = status === 'rolled_back'
      }
    } catch (e) {
      failure.value = failureText(e) || t('bundle.installFailed')
      rolledBack.value = failure.value.includes(ROLLED_BACK_MARK)
      toast.error(t('bundle.installFailed'))
    } finally {
      installing.value = false
      progress.value = null
      cancelRequested.value = false
      runTask = null
    }
  }

  // The run stops at its next check point; its reply then says "cancelled".
  function cancel() {
    const taskId = progress.value?.taskId
    if (!installing.value || !taskId) return
    cancelRequested.value = true
    bundleApi.cancelInstall(taskId).catch(() => {})
  }

  return {
    list,
    loading,
    loaded,
    detailOpen,
    current,
    precheck,
    previewing,
    installing,
    progress,
    failure,
    rolledBack,
    cancelRequested,
    rows,
    blocking,
    hasConflicts,
    unsigned,
    canInstall,
    load,
    openBundle,
    closeDetail,
    onProgress,
    watchProgress,
    install,
    cancel,
  }
})
