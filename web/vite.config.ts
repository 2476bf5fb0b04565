import { defineConfig } from 'vite'
import preact from '@preact/preset-vite'

// The built files are committed under ../dashboard, which the server compiles in and serves
// under /dashboard/. File names carry a hash of their content, so a build is reproducible.
export default defineConfig({
  base: '/dashboard/',
  plugins: [preact()],
  build: { outDir: '../dashboard', emptyOutDir: true },
})
