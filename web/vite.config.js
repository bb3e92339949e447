import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { defineConfig } from 'vite'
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

// The entry paints the HTML's first frame and then imports the page. The
// page's module starts loading with the HTML, so that it is ready once that
// frame has been drawn; it is only run when imported.
function preloadPage() {
  return {
    name: 'zyq-preload-page',
    transformIndexHtml: {
      order: 'post',
      handler(html, { bundle }) {
        if (!bundle) return html
        const pages = Object.values(bundle).filter(
          (item) => item.type === 'chunk' && item.isDynamicEntry && item.facadeModuleId?.endsWith('/src/main.js'),
        )
        return pages.map((chunk) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${chunk.fileName}` },
          injectTo: 'head',
        }))
      },
    },
  }
}

// The shell serves the page under a strict content-security policy (no inline
// script, no eval), so the build emits only external module scripts and style
// sheets.
export default defineConfig(({ mode }) => ({
  plugins: [vue(), preloadPage()],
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
