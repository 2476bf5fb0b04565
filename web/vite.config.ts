import { defineConfig } from 'vite'

// The built files are committed under ../dashboard, which the server compiles in and serves
// under /dashboard/.
export default defineConfig({
  base: '/dashboard/',
  build: { outDir: '../dashboard', emptyOutDir: true },
})
