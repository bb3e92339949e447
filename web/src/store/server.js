import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { serverApi } from '../api/commands.js'
import { FAST_POLL_MS, FAST_POLL_ROUNDS, SLOW_REFRESH_MS } from '../api/constants.js'
import { errorText } from '../api/errorText.js'
import { translate as t } from '../i18n/index.js'
import { useToast } from '../kit/index.js'

// The product's local web server as the server panel shows it. One timer
// slot serves the 5-second refresh and the fast polling after a start.
export const useServerStore = defineStore('server', () => {
  const status = ref(null)
  const busy = ref(false)
  const operation = ref(null)
  let timer = null
  let panelOpen = false

  // The address to open: the one carrying the access token when there is one.
  const address = computed(() => (status.value?.auth_url ? status.value.auth_url : status.value?.url || ''))

  async function refresh() {
    try {
      status.value = await serverApi.status()
    } catch {
      status.value = null
    }
  }

  function stopTimer() {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  function startSlowRefresh() {
    stopTimer()
    timer = setInterval(refresh, SLOW_REFRESH_MS)
  }

  // The fast polling takes the 5-second refresh's slot and ends with the
  // refresh that sees the port open, or after its last round; no timer runs
  // after it until the panel opens again or another start polls anew.
  function startFastPolling() {
    stopTimer()
    let rounds = 0
    const slot = setInterval(async () => {
      rounds += 1
      await refresh()
      if (timer !== slot) return
      if (status.value?.port_open || rounds >= FAST_POLL_ROUNDS) stopTimer()
    }, FAST_POLL_MS)
    timer = slot
  }

  function open() {
    panelOpen = true
    refresh()
    startSlowRefresh()
  }

  function close() {
    panelOpen = false
    stopTimer()
  }

  const calls = {
    start: (port) => serverApi.start(port),
    stop: () => serverApi.stop(),
    restart: (port) => serverApi.restart(port),
  }

  async function run(kind) {
    if (busy.value) return
    const toast = useToast()
    busy.value = true
    operation.value = kind
    const port = status.value?.port_open ? status.value.port : undefined
    try {
      const reply = await calls[kind](port)
      toast.success(typeof reply === 'string' && reply ? reply : t(`serverPanel.${kind}Ok`))
      await refresh()
      // The panel may have closed while the command ran: its timer runs
      // only while it is open.
      if (panelOpen && kind !== 'stop' && status.value && !status.value.port_open) startFastPolling()
    } catch (e) {
      toast.error(errorText(e, t(`serverPanel.${kind}Fail`)))
    } finally {
      busy.value = false
      operation.value = null
    }
  }

  async function copyAddress() {
    if (!status.value?.running || !address.value) return
    const toast = useToast()
    try {
      await navigator.clipboard.writeText(address.value)
      toast.success(t('serverPanel.copied'))
    } catch {
      toast.error(t('serverPanel.copyFail'))
    }
  }

  return { status, busy, operation, address, refresh, open, close, run, copyAddress }
})
