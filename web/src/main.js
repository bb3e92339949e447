// Builds the page in place of the HTML's first frame.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './i18n/locale.js'
import { useTheme } from './kit/theme.js'
import App from './components/App.vue'

const { theme, applyTheme } = useTheme()
applyTheme(theme.value)

createApp(App).use(createPinia()).mount('#app')
console.log('[ZYQ] App mounted')
