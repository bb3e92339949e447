// Builds the page in place of the HTML's first frame. Its style sheets are
// linked from the HTML, so the first frame is drawn with every rule there.
import './kit/styles/weui-parts.css'
import './kit/styles/tokens.css'
import './kit/styles/base.css'
import './kit/styles/kit.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './i18n/locale.js'
import './kit/theme.js'
import App from './components/App.vue'

createApp(App).use(createPinia()).mount('#app')
console.log('[ZYQ] App mounted')
