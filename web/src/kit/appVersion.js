import { ref } from 'vue'
import { commandApi } from '../api/commands.js'

// The program's version, asked of the shell once; empty until it answers, and
// empty for good when the question fails.
const appVersion = ref('')
let asked = false

export function useAppVersion() {
  if (!asked) {
    asked = true
    commandApi.getAppVersion().then(
      (version) => {
        appVersion.value = typeof version === 'string' ? version : ''
      },
      () => {},
    )
  }
  return appVersion
}
