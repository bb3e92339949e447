import { ref } from 'vue'
import { defineStore } from 'pinia'
import { commandApi } from '../api/commands.js'
import { OFFERED_CHANGES } from '../api/constants.js'
import { AUTO_UPDATE_TEXTS } from '../api/fixedTexts.js'
import { errorText } from '../api/errorText.js'
import { eventApi } from '../api/events.js'
import { subscribe, subscribeOnce } from '../api/subscribe.js'
import { translate as t } from '../i18n/index.js'
import { useConfirm, useToast } from '../kit/index.js'

// The program's own version and its background update, which the automatic
// update float and the settings dialog show.
export const useSelfUpdateStore = defineStore('selfUpdate', () => {
  const appVersion = ref('')
  const autoUpdateState = ref(null)
  const showAutoUpdateFloat = ref(false)
  const autoUpdateInstallPath = ref(null)
  const checking = ref(false)

  // Asked once: a failed question leaves the version empty for the page's
  // life (no version badge, "…" in the settings).
  let versionAsked = false
  function loadAppVersion() {
    if (versionAsked) return
    versionAsked = true
    commandApi.getAppVersion().then(
      (version) => {
        appVersion.value = typeof version === 'string' ? version : ''
      },
      () => {},
    )
  }

  async function getAutoUpdateState() {
    try {
      const state = await commandApi.getAutoUpdateState()
      autoUpdateState.value = state
      if (state?.available) {
        showAutoUpdateFloat.value = true
        if (state.temp_path) autoUpdateInstallPath.value = state.temp_path
      }
      return state
    } catch (e) {
      console.error('[auto-update] 获取后台更新状态失败:', e)
      return null
    }
  }

  function launchAutoUpdate(path) {
    return commandApi.launchAutoUpdate(path)
  }

  // The installer runs as a program of its own. A refused start (a plugin
  // operation runs, say) is shown and logged; the float's button stays for
  // another try.
  async function installDownloaded() {
    const path = autoUpdateInstallPath.value
    if (!path) return
    try {
      await launchAutoUpdate(path)
    } catch (e) {
      console.error('安装失败:', e)
      useToast().error(errorText(e, AUTO_UPDATE_TEXTS.launchFailed))
    }
  }

  // The settings dialog's check: a newer version is offered with its first
  // five changes and updated to only on the user's word. A check that learned
  // nothing says why; only a manifest that was read says "up to date".
  async function checkNow() {
    const toast = useToast()
    checking.value = true
    try {
      const info = await commandApi.checkSelfUpdate()
      if (info?.check_error) {
        toast.error(t('settings.appUpdateUnchecked', { reason: info.check_error }))
        return
      }
      if (!info?.available) {
        toast.success(`${t('settings.upToDate')} (v${info?.current_version ?? ''})`)
        return
      }
      const changes = Array.isArray(info.changelog) ? info.changelog.slice(0, OFFERED_CHANGES) : []
      const message = [`v${info.latest_version}`, ...changes].join('\n')
      const accepted = await useConfirm().confirm({
        title: t('settings.newVersion'),
        message,
        confirmText: t('settings.selfUpdateNow'),
        cancelText: t('common.cancel'),
        type: 'primary',
      })
      if (!accepted) return
      const reply = await commandApi.selfUpdate()
      toast.success(typeof reply === 'string' && reply ? reply : t('settings.selfUpdateDone'))
    } catch (e) {
      toast.error(errorText(e, t('settings.selfUpdateFail')))
    } finally {
      checking.value = false
    }
  }

  // Progress and completion only refine a state that a check created.
  function onCheck(payload) {
    const available = Boolean(payload?.available)
    autoUpdateState.value = {
      available,
      current_version: payload?.current_version ?? '',
      latest_version: payload?.latest_version ?? null,
      download_percent: 0,
      download_phase: 'idle',
      download_message: '',
      is_downloaded: false,
      temp_path: null,
    }
    if (available) showAutoUpdateFloat.value = true
  }

  function onProgress(payload) {
    if (!autoUpdateState.value) return
    autoUpdateState.value = {
      ...autoUpdateState.value,
      download_percent: payload?.percent ?? 0,
      download_phase: payload?.phase ?? 'download',
      download_message: payload?.message ?? '',
    }
  }

  function onDone(payload) {
    if (!autoUpdateState.value) return
    const tempPath = payload?.temp_path ?? null
    autoUpdateState.value = {
      ...autoUpdateState.value,
      is_downloaded: true,
      download_percent: 100,
      download_phase: 'done',
      download_message: AUTO_UPDATE_TEXTS.downloaded,
      temp_path: tempPath,
    }
    autoUpdateInstallPath.value = tempPath
    showAutoUpdateFloat.value = true
  }

  const subscribeAutoUpdate = subscribeOnce(() => {
    subscribe(eventApi.onAutoUpdateCheck, onCheck)
    subscribe(eventApi.onAutoUpdateProgress, onProgress)
    subscribe(eventApi.onAutoUpdateDone, onDone)
  })

  // A start-up retried after a failure only asks for the current state again.
  function watchAutoUpdate() {
    subscribeAutoUpdate()
    getAutoUpdateState()
  }

  return {
    appVersion,
    autoUpdateState,
    showAutoUpdateFloat,
    autoUpdateInstallPath,
    checking,
    loadAppVersion,
    getAutoUpdateState,
    launchAutoUpdate,
    installDownloaded,
    checkNow,
    watchAutoUpdate,
  }
})
