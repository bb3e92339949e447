import { invoke } from './bridge.js'
import { payloadListener } from './events.js'
import { refusal, withShell } from './shellGuard.js'

// One wrapper per command the page calls, each sending exactly the argument
// keys the command reads. Without the shell every call rejects.
export const commandApi = {
  scanPlugins: (directory) => invoke('scan_plugins', { directory }),
  autoScanPlugins: () => invoke('auto_scan_plugins'),
  checkUpdates: () => invoke('check_updates'),
  checkSingleUpdate: (pluginId) => invoke('check_single_update', { pluginId }),
  updatePlugin: (pluginId, force = false) => invoke('update_plugin', { pluginId, force }),
  uninstallPlugin: (pluginId) => invoke('uninstall_plugin', { pluginId }),
  setPluginEnabled: (pluginId, enabled) => invoke('set_plugin_enabled', { pluginId, enabled }),
  openPluginFolder: (pluginId) => invoke('open_plugin_folder', { pluginId }),
  getConfig: () => invoke('get_config'),
  updateConfig: (newConfig) => invoke('update_config', { newConfig }),
  listCatalogPlugins: () => invoke('list_catalog_plugins'),
  installPlugin: (npmName, targetDir) => invoke('install_plugin', { npmName, targetDir }),
  listInstallTargets: () => invoke('list_install_targets'),
  isZyqRunning: () => invoke('is_zyq_running'),
  killZyqProcesses: () => invoke('kill_zyq_processes'),
  killZyqProcessesElevated: () => invoke('kill_zyq_processes_elevated'),
  openExternal: (url) => invoke('open_external', { url }),
  getAutoUpdateState: () => invoke('get_auto_update_state'),
  launchAutoUpdate: (tempPath) => invoke('launch_auto_update', { tempPath }),
  getCatalogTrust: () => invoke('get_catalog_trust'),
  checkEnvironment: () => invoke('check_environment'),
  pickDirectory: () => invoke('pick_directory'),
  checkSelfUpdate: () => invoke('check_self_update'),
  selfUpdate: () => invoke('self_update'),
  testServerConnection: () => invoke('test_server_connection'),
  syncToServer: (kind) => invoke('sync_to_server', { kind }),
  getAppVersion: () => invoke('__app_version'),
  // Not guarded: outside the shell the subscription rejects.
  onDeepLinkAction: payloadListener('deep-link-action'),
}

// The product's local web server (the server panel).
export const serverApi = {
  status: () => invoke('server_status'),
  start: (port) => invoke('server_start', port == null ? {} : { port }),
  stop: () => invoke('server_stop'),
  restart: (port) => invoke('server_restart', port == null ? {} : { port }),
}

// The snapshot dialog's file pickers and tools. Each refuses outside the
// program with an error object, which the dialog shows as "Error: ...".
function desktopOnly(run) {
  return withShell(run, refusal('snapshot.desktopOnly'))
}

export const snapshotApi = {
  pickFile: desktopOnly((title, filters) => invoke('pick_file', { title, filters })),
  pickSaveFile: desktopOnly((title, fileName, filters) => invoke('pick_save_file', { title, fileName, filters })),
  exportSnapshot: desktopOnly((path) => invoke('snapshot_export', { path })),
  previewSnapshot: desktopOnly((path) => invoke('snapshot_preview', { path })),
  applySnapshot: desktopOnly((path) => invoke('snapshot_apply', { path })),
  offlinePack: desktopOnly((path) => invoke('offline_pack', { path })),
  offlineApply: desktopOnly((path) => invoke('offline_apply', { path })),
}
