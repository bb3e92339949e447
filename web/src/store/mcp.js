import { ref } from 'vue'
import { defineStore } from 'pinia'
import { mcpApi } from '../api/mcp.js'
import { MCP_SAME_ID_REFUSAL } from '../api/fixedTexts.js'
import { translate as t } from '../i18n/index.js'
import { useToast } from '../kit/index.js'

const NO_LIST = () => ({ enabled: [], disabled: [], configExists: false })

// The program's refusal of a switch that would drop one of two different
// entries of a server, in the page's language; null for any other text. The
// id may hold anything, the middle part included: its last occurrence ends it.
function sameIdRefusal(text) {
  const { prefix, middle, endings } = MCP_SAME_ID_REFUSAL
  if (!text.startsWith(prefix)) return null
  const at = text.lastIndexOf(middle)
  if (at < prefix.length) return null
  const ending = text.slice(at + middle.length)
  if (!Object.hasOwn(endings, ending)) return null
  return t(endings[ending], { id: text.slice(prefix.length, at) })
}

// A failure as the dialog shows it: the native text unchanged, except a
// refusal that the page words in its own language; an error object as its
// kind and message ("Error: ...").
export function mcpFailureText(reason) {
  if (typeof reason === 'string') return sameIdRefusal(reason) ?? reason
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`
  return String(reason ?? '')
}

// The command line a server card shows: for stdio the command and its
// arguments, for the other transports the address.
export function serverLine(server) {
  if (server.transport === 'stdio') return [server.command ?? '', ...(server.args ?? [])].join(' ')
  return server.url ?? ''
}

// The MCP dialog's state. Values typed for secret keys stay until saved, also
// across openings; they are never stored anywhere but here.
export const useMcpStore = defineStore('mcp', () => {
  const loading = ref(false)
  const list = ref(null)
  // The servers whose probe is still waiting for its reply: a stdio probe
  // may watch its server for seconds, while the user probes another.
  const probing = ref(new Set())
  const probeResult = ref(null)
  const applying = ref(false)
  const message = ref('')
  const pending = ref({})
  // The failure text of a key whose last save failed, until the user types
  // again or a save succeeds: its field then reads as not saved.
  const saveFailures = ref({})

  const pendingKey = (serverId, key) => JSON.stringify([serverId, key])

  function pendingValue(serverId, key) {
    return pending.value[pendingKey(serverId, key)] ?? ''
  }

  function setPending(serverId, key, value) {
    pending.value[pendingKey(serverId, key)] = value
    delete saveFailures.value[pendingKey(serverId, key)]
  }

  function saveFailure(serverId, key) {
    return saveFailures.value[pendingKey(serverId, key)] ?? ''
  }

  async function load() {
    loading.value = true
    try {
      list.value = await mcpApi.list()
    } catch (e) {
      list.value = NO_LIST()
      message.value = mcpFailureText(e)
    } finally {
      loading.value = false
    }
  }

  function forgetOnClose() {
    probeResult.value = null
    message.value = ''
  }

  function isProbing(serverId) {
    return probing.value.has(serverId)
  }

  async function probe(serverId) {
    probing.value.add(serverId)
    probeResult.value = null
    try {
      const r = await mcpApi.probe(serverId)
      probeResult.value = { serverId, ok: r.ok === true, detail: r.detail ?? '', latencyMs: r.latencyMs ?? 0 }
    } catch (e) {
      probeResult.value = { serverId, ok: false, detail: mcpFailureText(e), latencyMs: 0 }
    } finally {
      probing.value.delete(serverId)
    }
  }

  // A failure of what the user asked for is said where the user looks: the
  // message at the foot of the dialog may lie below the visible part of its
  // body, so a toast says the same.
  function tellFailure(reason) {
    message.value = mcpFailureText(reason)
    useToast().error(message.value)
    return message.value
  }

  // A failed save keeps the typed value and marks its field as not saved.
  async function saveKey(serverId, key) {
    const value = pendingValue(serverId, key)
    if (!value) return
    try {
      await mcpApi.saveEnv(serverId, key, value)
      setPending(serverId, key, '')
      await load()
    } catch (e) {
      saveFailures.value[pendingKey(serverId, key)] = tellFailure(e)
    }
  }

  async function toggle(serverId, enable) {
    try {
      await mcpApi.toggle(serverId, enable)
      await load()
    } catch (e) {
      tellFailure(e)
    }
  }

  async function apply() {
    applying.value = true
    message.value = ''
    try {
      const n = await mcpApi.applyConfig()
      message.value = t('mcp.appliedNote', { n })
    } catch (e) {
      tellFailure(e)
    } finally {
      applying.value = false
    }
  }

  return { loading, list, probing, isProbing, probeResult, applying, message, pendingValue, setPending, saveFailure, load, forgetOnClose, probe, saveKey, toggle, apply }
})
