// The sidebar's collections and tags, drawn from the collection list.
import { $, node, liveButton } from './elements.js';
import { state } from './store.js';
import { text } from './words.js';
import { selectView } from './list.js';
import { openCollectionEditor } from './editing.js';

export function drawCollections() {
  const collectionItems = [];
  const tagItems = [];
  for (const collection of state.collections) {
    const isTag = collection.kind === 'tag';
    const name = text(collection.name) || '(unnamed)';
    const entry = node('li', 'collection-entry');
    const view = node('button', 'nav-row collection');
    view.type = 'button';
    view.dataset.id = collection.id;
    const dot = node('span', 'collection-dot');
    const colour = text(collection.color);
    if (/^[a-z0-9-]+$/.test(colour)) {
      dot.style.setProperty(
        '--collection-colour',
        'var(--vo-collection-' + colour + ', var(--vo-cite-neutral))',
      );
    }
    view.append(
      dot,
      node('span', 'nav-label', name),
      node('span', 'nav-count', text(collection.count)),
    );
    if (state.view === 'collection:' + collection.id) {
      view.classList.add('is-active');
      view.setAttribute('aria-current', 'page');
    }
    view.addEventListener('click', () => selectView('collection:' + collection.id));
    const edit = liveButton(
      'more',
      'Edit ' + (isTag ? 'tag: ' : 'collection: ') + name,
      () => openCollectionEditor(collection, false),
      'collection-edit',
      true,
    );
    entry.append(view, edit);
    (isTag ? tagItems : collectionItems).push(entry);
  }
  $('collections').replaceChildren(...collectionItems);
  $('tag-list').replaceChildren(...tagItems);
  $('no-collections').hidden = collectionItems.length > 0;
  $('no-tags').hidden = tagItems.length > 0;
}
