// Every fixed address the page uses lives here. The npm registry's address is
// learned by the build from npm itself (never written in the source).

// The maker's website: the header's website button, the settings dialog's
// website row and the preview-mode bundle list.
export const MAKER_WEBSITE = 'https://zyq.quillora.ai'

// npm's default registry, from the build.
export const NPM_REGISTRY = typeof __NPM_REGISTRY__ === 'string' ? __NPM_REGISTRY__ : ''

// A public npm mirror registry, offered in the settings as the faster choice
// from mainland China.
export const MIRROR_REGISTRY = 'https://registry.npmmirror.com'

// The host name of an address, or the empty text when it has none.
export function hostOf(address) {
  try {
    return new URL(address).host
  } catch {
    return ''
  }
}

// The web site that shows a registry's package pages: the registry's own host
// without its leading "registry." label (both the public registry's and the
// mirror's sites live there), over https. Empty when the address has no host.
export function packageSiteOf(registry) {
  const host = hostOf(registry)
  return host ? `https://${host.replace(/^registry\./, '')}` : ''
}
