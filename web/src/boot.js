// The page's entry, run as a plain script. The HTML holds a first frame (the
// brand mark on the page background); this draws it in the stored theme and
// loads the page's module once it has been painted, since building the page
// holds the main thread for a while. A plain script because the browser's
// first module load costs more than drawing that frame.
import { FIRST_FRAME_WAIT_MS } from './api/constants.js'
import { applyTheme, readStoredTheme } from './kit/documentTheme.js'
import { afterFirstFrame } from './kit/firstFrame.js'

// The built page names its module's file; the development server serves the
// source beside this one.
/* global __PAGE_MODULE__ */
const page = typeof __PAGE_MODULE__ === 'string' ? __PAGE_MODULE__ : './main.js'

// Diagnostics only: nothing here is shown to the user.
window.addEventListener('error', (event) => console.error('[Global Error]', event.error ?? event.message))
window.addEventListener('unhandledrejection', (event) => console.error('[Unhandled Rejection]', event.reason))

applyTheme(readStoredTheme())
afterFirstFrame(() => import(/* @vite-ignore */ page), FIRST_FRAME_WAIT_MS)
