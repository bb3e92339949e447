// The names the page and the program agree on, and the page's own limits
// and timings, each written once. The texts shown as they are in either
// language live in fixedTexts.js.

// The commands the page sends, by name.
export const COMMANDS = Object.freeze({
  listen: '__listen',
  unlisten: '__unlisten',
  scanPlugins: 'scan_plugins',
  autoScanPlugins: 'auto_scan_plugins',
  checkUpdates: 'check_updates',
  checkSingleUpdate: 'check_single_update',
  updatePlugin: 'update_plugin',
  uninstallPlugin: 'uninstall_plugin',
  setPluginEnabled: 'set_plugin_enabled',
  openPluginFolder: 'open_plugin_folder',
  getConfig: 'get_config',
  updateConfig: 'update_config',
  listCatalogPlugins: 'list_catalog_plugins',
  installPlugin: 'install_plugin',
  listInstallTargets: 'list_install_targets',
  isZyqRunning: 'is_zyq_running',
  killZyqProcesses: 'kill_zyq_processes',
  killZyqProcessesElevated: 'kill_zyq_processes_elevated',
  openExternal: 'open_external',
  getAutoUpdateState: 'get_auto_update_state',
  getKeptUndoCopies: 'get_kept_undo_copies',
  launchAutoUpdate: 'launch_auto_update',
  getCatalogTrust: 'get_catalog_trust',
  checkEnvironment: 'check_environment',
  pickDirectory: 'pick_directory',
  checkSelfUpdate: 'check_self_update',
  selfUpdate: 'self_update',
  testServerConnection: 'test_server_connection',
  syncToServer: 'sync_to_server',
  appVersion: '__app_version',
  serverStatus: 'server_status',
  serverStart: 'server_start',
  serverStop: 'server_stop',
  serverRestart: 'server_restart',
  pickFile: 'pick_file',
  pickSaveFile: 'pick_save_file',
  snapshotExport: 'snapshot_export',
  snapshotPreview: 'snapshot_preview',
  snapshotApply: 'snapshot_apply',
  offlinePack: 'offline_pack',
  offlineApply: 'offline_apply',
  listBundles: 'list_bundles',
  previewBundle: 'preview_bundle',
  installBundle: 'install_bundle',
  cancelBundleInstall: 'cancel_bundle_install',
  mcpList: 'mcp_list',
  mcpSaveEnv: 'mcp_save_env',
  mcpApplyConfig: 'mcp_apply_config',
  mcpProbe: 'mcp_probe',
  mcpToggle: 'mcp_toggle',
})

// The events the page hears, by name.
export const EVENTS = Object.freeze({
  updateProgress: 'update_progress',
  autoUpdateCheck: 'auto_update_check',
  autoUpdateProgress: 'auto_update_progress',
  autoUpdateDone: 'auto_update_done',
  catalogStatus: 'catalog_status',
  installProgress: 'install_progress',
  npmTakenPlugins: 'npm_taken_plugins',
  npmUndoKept: 'npm_undo_kept',
  bundleProgress: 'bundle_progress',
  deepLinkAction: 'deep-link-action',
})

// The manifest type of the product's agent core, which is listed but never
// counted, updated or removed like a plugin.
export const AGENT_CORE = 'agent-core'

// The market shows its matches in pages of this many cards, and the first
// cards of a shown tab come in one after the other up to as many.
export const MARKET_PAGE_SIZE = 48
export const ENTRANCE_LIMIT = 48

// The page is built once the HTML's first frame has been painted, or after
// this long when no frame comes.
export const FIRST_FRAME_WAIT_MS = 100

// The phase of the last progress event of a plugin update that succeeded.
export const UPDATE_COMPLETE_PHASE = 'complete'
// The phase of the event that ends a plugin update that failed; its message
// is the failure's text.
export const UPDATE_FAILED_PHASE = 'failed'

// The update flow's waits: after a plain kill of the product's processes,
// and between the checks that follow an elevated kill (about 40 seconds).
export const KILL_SETTLE_MS = 800
export const ELEVATED_POLL_MS = 1500
export const ELEVATED_POLLS = 27

// The warning that names the plugins an npm run removed or replaced, with
// the backup of each, stays long enough to read the folders.
export const NPM_TAKEN_TOAST_MS = 8000

// The server panel refreshes every 5 seconds while open, and after a start
// every second until the port opens or ten rounds passed. The native side
// starts the server on its default port when none is given.
export const SLOW_REFRESH_MS = 5000
export const FAST_POLL_MS = 1000
export const FAST_POLL_ROUNDS = 10
export const DEFAULT_SERVER_PORT = 3081

// How many changes of a new version the settings dialog's offer lists.
export const OFFERED_CHANGES = 5

// The file names the snapshot dialog proposes when saving.
export const SNAPSHOT_FILE_NAME = 'zyq-snapshot.json'
export const OFFLINE_PACK_FILE_NAME = 'zyq-offline-plugins.zip'

// The key under which the plugin table keeps its layout across reloads.
export const LAYOUT_STORAGE_KEY = 'zyq-updater-view-mode'
