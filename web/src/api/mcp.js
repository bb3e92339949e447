import { invoke } from './bridge.js'
import { refusal, withShell } from './shellGuard.js'
import { COMMANDS } from './constants.js'

// The MCP dialog's commands. Outside the program each one refuses at once.
function guarded(call) {
  return withShell(call, refusal('mcp.desktopOnly'))
}

export const mcpApi = {
  list: guarded(() => invoke(COMMANDS.mcpList)),
  saveEnv: guarded((serverId, key, value) => invoke(COMMANDS.mcpSaveEnv, { serverId, key, value })),
  applyConfig: guarded(() => invoke(COMMANDS.mcpApplyConfig)),
  probe: guarded((serverId) => invoke(COMMANDS.mcpProbe, { serverId })),
  toggle: guarded((serverId, enable) => invoke(COMMANDS.mcpToggle, { serverId, enable })),
}
