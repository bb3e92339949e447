import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { build, defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// npm's default registry address is never written in the source. CMake passes
// the one it learned from npm; a build started by hand asks npm the same way,
// with empty user and global configuration files so no local setting leaks in.
function npmDefaultRegistry() {
  if (process.env.ZYQ_NPM_REGISTRY) return process.env.ZYQ_NPM_REGISTRY
  const dir = mkdtempSync(join(tmpdir(), 'zyq-npmrc-'))
  try {
    const user = join(dir, 'user.npmrc')
    const global = join(dir, 'global.npmrc')
    writeFileSync(user, '')
    writeFileSync(global, '')
    const env = { ...process.env }
    for (const key of Object.keys(env)) if (key.toLowerCase() === 'npm_config_registry') delete env[key]
    return execFileSync('npm', ['config', 'get', 'registry', '--userconfig', user, '--globalconfig', global], {
      encoding: 'utf8',
      env,
    }).trim()
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// The HTML's entry is a plain script: it paints the first frame, then imports
// the page's module. The build makes the page's module the HTML's module entry
// (so its style sheet is linked from the HTML), builds the entry on its own as
// one plain script that knows the module's file, and puts it in the module's
// place: the module is not loaded until the entry imports it.
const ENTRY_SOURCE = '/src/boot.js'
const PAGE_SOURCE = '/src/main.js'

async function buildPlainEntry(pageFile) {
  const [output] = await build({
    configFile: false,
    root: import.meta.dirname,
    logLevel: 'warn',
    define: { __PAGE_MODULE__: JSON.stringify(`/${pageFile}`) },
    build: {
      write: false,
      lib: { entry: join(import.meta.dirname, ENTRY_SOURCE), formats: ['iife'], name: 'zyqEntry' },
    },
  })
  return output.output.find((item) => item.type === 'chunk').code
}

function plainScriptEntry() {
  const files = {}
  return [
    {
      name: 'zyq-page-module-entry',
      apply: 'build',
      transformIndexHtml: {
        order: 'pre',
        handler: (html) => html.replace(`src="${ENTRY_SOURCE}"`, `src="${PAGE_SOURCE}"`),
      },
      generateBundle: {
        order: 'pre',
        async handler(_options, bundle) {
          const page = Object.values(bundle).find((item) => item.type === 'chunk' && item.isEntry && item.moduleIds.some((id) => id.endsWith(PAGE_SOURCE)))
          if (!page) this.error(`the build has no chunk for ${PAGE_SOURCE}`)
          const source = await buildPlainEntry(page.fileName)
          files.page = page.fileName
          files.entry = this.getFileName(this.emitFile({ type: 'asset', name: 'entry.js', source }))
        },
      },
    },
    {
      name: 'zyq-plain-script-entry',
      apply: 'build',
      transformIndexHtml: {
        order: 'post',
        handler(html) {
          const tag = `<script type="module" crossorigin src="/${files.page}"></script>`
          if (!html.includes(tag)) throw new Error(`the HTML does not load /${files.page}`)
          return html.replace(tag, `<script defer src="/${files.entry}"></script>`)
        },
      },
    },
  ]
}

// The shell serves the page under a strict content-security policy (no inline
// script, no eval), so the build emits only external scripts and style sheets.
export default defineConfig(({ mode }) => ({
  plugins: [vue(), plainScriptEntry()],
  base: '/',
  define: {
    // Tests use a fixed address of their own.
    __NPM_REGISTRY__: JSON.stringify(mode === 'test' ? 'https://registry.test/' : npmDefaultRegistry()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // One style sheet, linked from the HTML: the first frame and the page
    // it gives way to are drawn with every rule already there.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.js'],
    // The first test of a file pays for compiling every component it mounts,
    // which on a busy machine takes longer than the default five seconds.
    testTimeout: 20000,
  },
}))
