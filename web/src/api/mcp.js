import { invoke } from './bridge.js'
import { refusal, withShell } from './shellGuard.js'

// The MCP dialog's commands. Outside the program each one refuses at once.
function guarded(call) {
  return withShell(call, refusal('mcp.desktopOnly'))
}

export const mcpApi = {
  list: guarded(() => invoke('mcp_list')),
  saveEnv: guarded((serverId, key, value) => invoke('mcp_save_env', { serverId, key, value })),
  applyConfig: guarded(() => invoke('mcp_apply_config')),
  probe: guarded((serverId) => invoke('mcp_probe', { serverId })),
  toggle: guarded((serverId, enable) => invoke('mcp_toggle', { serverId, enable })),
}
