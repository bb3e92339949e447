// Builds the page in place of the HTML's first frame.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './i18n/locale.js'
import './kit/theme.js'
import App from './components/App.vue'

createApp(App).use(createPinia()).mount('#app')
console.log('[ZYQ] App mounted')
