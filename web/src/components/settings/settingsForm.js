import { MIRROR_REGISTRY } from '../../api/endpoints.js'
import { failureText } from '../../api/errorText.js'
import { FOLDER_REFUSALS } from '../../api/fixedTexts.js'
import { translate as t } from '../../i18n/index.js'

// The settings record's twelve keys, in the record's order, with the values
// the form holds before it is first filled.
export function emptyForm() {
  return {
    proxy_base_url: '',
    plugin_directory: '',
    auto_check_updates: true,
    backup_before_update: true,
    install_registry: '',
    server_host: '',
    server_port: 22,
    server_user: '',
    server_key: '',
    server_remote_dir: '',
    server_zyq_dir: '',
    server_update_cmd: '',
  }
}

export function registryChoiceOf(value) {
  if (!value) return 'official'
  return value === MIRROR_REGISTRY ? 'mirror' : 'custom'
}

// The registry value after the user picks a choice.
export function registryValueFor(choice, current) {
  if (choice === 'official') return ''
  if (choice === 'mirror') return MIRROR_REGISTRY
  return current ? current : 'https://'
}

const isWebAddress = (text) => text.startsWith('http://') || text.startsWith('https://')

// npm is handed the registry as one address: a single scheme and a host
// ("https://http://host" reads as the host "http" and must not pass).
function isRegistryAddress(text) {
  const rest = text.slice(text.indexOf('://') + 3)
  if (rest.includes('://')) return false
  try {
    return new URL(text).hostname !== ''
  } catch {
    return false
  }
}

// The form's check messages by field ("proxy", "registry", "port"); the form
// is valid when there are none. Values are checked, never changed.
export function checkForm(form, registryChoice) {
  const messages = {}
  const proxy = String(form.proxy_base_url ?? '').trim()
  if (proxy && !isWebAddress(proxy)) messages.proxy = t('settings.proxyFormat')
  if (registryChoice === 'custom') {
    const registry = String(form.install_registry ?? '').trim()
    if (registry && !isWebAddress(registry)) messages.registry = t('settings.registryFormat')
    else if (registry && !isRegistryAddress(registry)) messages.registry = t('settings.registryAddress')
  }
  const port = form.server_port === '' || form.server_port == null ? Number.NaN : Number(form.server_port)
  if (!Number.isInteger(port) || port < 1 || port > 65535) messages.port = t('settings.portInvalid')
  return messages
}

// The message at the plugin-folder field when the program refused the folder
// the form saved, else the empty text.
export function folderRefusalMessage(reason) {
  const key = FOLDER_REFUSALS[failureText(reason)]
  return key ? t(key) : ''
}
