#!/bin/sh
# The dashboard against the API description: its generated API types are those of the current
# description, its sources type-check against them, and the committed built files are what its
# sources build to.
#   check_dashboard.sh WEB_DIR DESCRIPTION_JSON SCRATCH_DIR
set -eu
web=$1
description=$2
scratch=$3
cd "$web"
if [ ! -d node_modules ]; then
  echo "$web/node_modules is missing: run 'npm ci' there (scripts/test.sh does)" >&2
  exit 1
fi
rm -rf "$scratch" && mkdir -p "$scratch"
npx --no-install openapi-typescript "$description" -o "$scratch/schema.d.ts" >/dev/null 2>&1
if ! cmp -s "$scratch/schema.d.ts" src/api/schema.d.ts; then
  echo "web/src/api/schema.d.ts is not generated from the current description:" >&2
  diff "$scratch/schema.d.ts" src/api/schema.d.ts | head -40 >&2
  echo "run 'npm run build' in web/ and commit web/src/api and dashboard/" >&2
  exit 1
fi
npx --no-install tsc --noEmit
npx --no-install vite build --logLevel error --outDir "$scratch/dashboard" --emptyOutDir
if ! diff -r "$scratch/dashboard" ../dashboard >&2; then
  echo "dashboard/ is not the build of web/: run 'npm run build' in web/ and commit dashboard/" >&2
  exit 1
fi
echo "dashboard matches the description and its build"
