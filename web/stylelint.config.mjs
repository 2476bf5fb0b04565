// Catches what a browser silently drops or misreads: unclosed blocks, unknown properties or
// units, invalid colours, duplicated declarations.
export default {
  extends: 'stylelint-config-recommended',
  rules: {
    // A narrower rule placed before a general one is on purpose here (".form .buttons" then
    // ".buttons"): each sets different properties.
    'no-descending-specificity': null,
  },
}
