// Enter in a single-line field does what the primary button of its row
// does, and only while that button can be pressed. Enter that ends an input
// method's composition belongs to the composition.
export function runOnEnter(action, enabled = true) {
  return (event) => {
    if (event.key !== 'Enter' || event.nativeEvent?.isComposing || !enabled) return;
    event.preventDefault();
    action();
  };
}
