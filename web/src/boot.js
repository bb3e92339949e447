// The page's entry. The HTML holds a first frame (the brand mark on the page
// background); this draws it in the stored theme and loads the page once it
// has been painted, since building the page holds the main thread for a
// while. Every style sheet loads here, before that first frame.
import './kit/styles/weui-parts.css'
import './kit/styles/tokens.css'
import './kit/styles/base.css'
import './kit/styles/kit.css'
import { FIRST_FRAME_WAIT_MS } from './api/constants.js'
import { applyTheme, readStoredTheme } from './kit/documentTheme.js'
import { afterFirstFrame } from './kit/firstFrame.js'

// Diagnostics only: nothing here is shown to the user.
window.addEventListener('error', (event) => console.error('[Global Error]', event.error ?? event.message))
window.addEventListener('unhandledrejection', (event) => console.error('[Unhandled Rejection]', event.reason))

applyTheme(readStoredTheme())
afterFirstFrame(() => import('./main.js'), FIRST_FRAME_WAIT_MS)
