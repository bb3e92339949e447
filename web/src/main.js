import './kit/styles/weui-parts.css'
import './kit/styles/tokens.css'
import './kit/styles/base.css'
import './kit/styles/kit.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './i18n/locale.js'
import { useTheme } from './kit/theme.js'
import App from './components/App.vue'

// Diagnostics only: nothing here is shown to the user.
window.addEventListener('error', (event) => console.error('[Global Error]', event.error ?? event.message))
window.addEventListener('unhandledrejection', (event) => console.error('[Unhandled Rejection]', event.reason))

const { theme, applyTheme } = useTheme()
applyTheme(theme.value)

createApp(App).use(createPinia()).mount('#app')
console.log('[ZYQ] App mounted')
