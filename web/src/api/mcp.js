import { hasShellBridge, invoke } from './bridge.js'
import { translate } from '../i18n/index.js'

// The MCP dialog's commands. Outside the program each one refuses at once.
function refuse() {
  return Promise.reject(new Error(translate('mcp.desktopOnly')))
}

function guarded(call) {
  return (...args) => (hasShellBridge() ? call(...args) : refuse())
}

export const mcpApi = {
  list: guarded(() => invoke('mcp_list')),
  saveEnv: guarded((serverId, key, value) => invoke('mcp_save_env', { serverId, key, value })),
  applyConfig: guarded(() => invoke('mcp_apply_config')),
  probe: guarded((serverId) => invoke('mcp_probe', { serverId })),
  toggle: guarded((serverId, enable) => invoke('mcp_toggle', { serverId, enable })),
}
