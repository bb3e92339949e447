import { invoke } from './bridge.js'
import { payloadListener } from './events.js'
import { refusal, withShell } from './shellGuard.js'
import { COMMANDS, EVENTS } from './constants.js'

// One wrapper per command the page calls, each sending exactly the argument
// keys the command reads. Without the shell every call rejects.
export const commandApi = {
  scanPlugins: (directory) => invoke(COMMANDS.scanPlugins, { directory }),
  autoScanPlugins: () => invoke(COMMANDS.autoScanPlugins),
  checkUpdates: () => invoke(COMMANDS.checkUpdates),
  checkSingleUpdate: (pluginId) => invoke(COMMANDS.checkSingleUpdate, { pluginId }),
  updatePlugin: (pluginId, force = false) => invoke(COMMANDS.updatePlugin, { pluginId, force }),
  uninstallPlugin: (pluginId) => invoke(COMMANDS.uninstallPlugin, { pluginId }),
  setPluginEnabled: (pluginId, enabled) => invoke(COMMANDS.setPluginEnabled, { pluginId, enabled }),
  openPluginFolder: (pluginId) => invoke(COMMANDS.openPluginFolder, { pluginId }),
  getConfig: () => invoke(COMMANDS.getConfig),
  updateConfig: (newConfig) => invoke(COMMANDS.updateConfig, { newConfig }),
  listCatalogPlugins: () => invoke(COMMANDS.listCatalogPlugins),
  installPlugin: (npmName, targetDir) => invoke(COMMANDS.installPlugin, { npmName, targetDir }),
  listInstallTargets: () => invoke(COMMANDS.listInstallTargets),
  isZyqRunning: () => invoke(COMMANDS.isZyqRunning),
  killZyqProcesses: () => invoke(COMMANDS.killZyqProcesses),
  killZyqProcessesElevated: () => invoke(COMMANDS.killZyqProcessesElevated),
  openExternal: (url) => invoke(COMMANDS.openExternal, { url }),
  getAutoUpdateState: () => invoke(COMMANDS.getAutoUpdateState),
  getKeptUndoCopies: () => invoke(COMMANDS.getKeptUndoCopies),
  launchAutoUpdate: (tempPath) => invoke(COMMANDS.launchAutoUpdate, { tempPath }),
  getCatalogTrust: () => invoke(COMMANDS.getCatalogTrust),
  checkEnvironment: () => invoke(COMMANDS.checkEnvironment),
  pickDirectory: () => invoke(COMMANDS.pickDirectory),
  checkSelfUpdate: () => invoke(COMMANDS.checkSelfUpdate),
  selfUpdate: () => invoke(COMMANDS.selfUpdate),
  testServerConnection: () => invoke(COMMANDS.testServerConnection),
  syncToServer: (kind) => invoke(COMMANDS.syncToServer, { kind }),
  getAppVersion: () => invoke(COMMANDS.appVersion),
  // Not guarded: outside the shell the subscription rejects.
  onDeepLinkAction: payloadListener(EVENTS.deepLinkAction),
}

// The product's local web server (the server panel).
export const serverApi = {
  status: () => invoke(COMMANDS.serverStatus),
  start: (port) => invoke(COMMANDS.serverStart, port == null ? {} : { port }),
  stop: () => invoke(COMMANDS.serverStop),
  restart: (port) => invoke(COMMANDS.serverRestart, port == null ? {} : { port }),
}

// The snapshot dialog's file pickers and tools. Each refuses outside the
// program with an error object, which the dialog shows as "Error: ...".
function desktopOnly(run) {
  return withShell(run, refusal('snapshot.desktopOnly'))
}

export const snapshotApi = {
  pickFile: desktopOnly((title, filters) => invoke(COMMANDS.pickFile, { title, filters })),
  pickSaveFile: desktopOnly((title, fileName, filters) => invoke(COMMANDS.pickSaveFile, { title, fileName, filters })),
  exportSnapshot: desktopOnly((path) => invoke(COMMANDS.snapshotExport, { path })),
  previewSnapshot: desktopOnly((path) => invoke(COMMANDS.snapshotPreview, { path })),
  applySnapshot: desktopOnly((path) => invoke(COMMANDS.snapshotApply, { path })),
  offlinePack: desktopOnly((path) => invoke(COMMANDS.offlinePack, { path })),
  offlineApply: desktopOnly((path) => invoke(COMMANDS.offlineApply, { path })),
}
